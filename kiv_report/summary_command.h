// `kiv_report --summary`: its command line and its run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "summary_figures.h"

namespace kiv::summary {

enum class Format { kText, kCsv, kJson, kHtml };

struct Command {
  SummaryOptions options;
  Format format = Format::kText;
  std::string license;
  std::vector<std::string> logs;
  bool help = false;
};

// True when the command line holds --summary before any "--".
bool Requested(int argc, char **argv);

// Reads the summary's command line into `command`. False with a one-line
// message in `error` when it is wrong.
bool ParseCommand(int argc, char **argv, Command &command, std::string &error);

// An ISO 8601 date or date-time (YYYY-MM-DD, then optionally T or a space,
// HH:MM, :SS, and Z or an offset such as +01:00) as seconds since the
// epoch, in local time unless an offset is given. A date alone is the
// start of that day, or with `end_of_day` the start of the next day. False
// when the text is no such date.
bool ParseDate(const std::string &text, bool end_of_day, int64_t &time);

// Runs kiv_report --summary; returns the exit status.
int Run(int argc, char **argv);

}  // namespace kiv::summary
