// Dates and times of the usage summary: the dates of its command line.
#pragma once

#include <cstdint>
#include <string>

namespace kiv::summary {

// An ISO 8601 date or date-time (YYYY-MM-DD, then optionally T or a space,
// HH:MM, :SS, and Z or an offset such as +01:00) as seconds since the
// epoch, in local time unless an offset is given. A date alone is the
// start of that day, or with `end_of_day` the start of the next day. False
// when the text is no such date.
bool ParseDate(const std::string &text, bool end_of_day, int64_t &time);

}  // namespace kiv::summary
