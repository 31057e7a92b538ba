// Dates and times of the usage summary: the dates of its command line and
// local times made from a calendar's fields.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace kiv::summary {

// An ISO 8601 date or date-time (YYYY-MM-DD, then optionally T or a space,
// HH:MM, :SS, and Z or an offset such as +01:00) as seconds since the
// epoch, in local time unless an offset is given (see LocalToUtc); any
// date of the calendar, years 0000 to 9999, before 1970 too. A date alone
// is the start of that day, or with `end_of_day` the start of the next day.
// False when the text is no such date.
bool ParseDate(const std::string &text, bool end_of_day, int64_t &time);

// The moment at which the local clock shows `wall` (a date and time given
// as seconds as if it were UTC, as timegm makes them). A time that a clock
// change shows twice is the first of the two; one that it skips is read
// with the offset before the change. Never depends on earlier calls.
int64_t LocalToUtc(int64_t wall);

// The local date and time of the moment `time`.
std::tm LocalFields(int64_t time);
// A local time for people: 2026-12-18 09:00:10 (the year in four digits).
std::string LocalText(int64_t time);
// A local time as ISO 8601 with its offset: 2026-12-18T09:00:10+01:00.
std::string IsoTime(int64_t time);

// A piece of time within one hour of the local clock, from `begin` to the
// next piece's begin; `cell` is its weekday (0 Monday) times 24 plus its
// hour.
struct HourPiece {
  int64_t begin = 0;
  uint8_t cell = 0;
};
inline constexpr int kHourCells = 7 * 24;
// The pieces of [begin, end) in order: one per local hour, a clock change
// beginning a new one (an hour that a change shows twice gives two pieces
// of the same cell; one that it skips, none). About two calls of the C
// library a day.
std::vector<HourPiece> LocalHours(int64_t begin, int64_t end);

}  // namespace kiv::summary
