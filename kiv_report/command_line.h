// kiv_report's command line, for both of its modes: the usage report of
// one log, and the summary of one or more (--summary). Both are read by one
// getopt_long table, so each mode takes the other's long options' forms
// (--name VALUE, --name=VALUE, unique abbreviations) and refuses the
// other's options by name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "summary_figures.h"
#include "summary_output.h"

namespace kiv::cli {

// Whose reading of the log: the Unix manager's or the Windows manager's.
enum class Style { kUnix, kWindows };
using Format = summary::Format;

// The most periods a summary gives unless --max-periods allows more: ten
// years of days.
inline constexpr uint64_t kMostPeriods = 3660;

struct Command {
  bool help = false;     // show the help of the mode
  bool version = false;  // show the version
  bool summary = false;
  Style style = Style::kUnix;
  bool status = false;  // the report's status text alone
  // The summary's.
  summary::SummaryOptions options;
  Format format = Format::kText;
  std::string license;
  std::string groups;  // the group file; empty: none
  summary::NameFilters filters;
  uint64_t max_periods = kMostPeriods;
  std::string output;             // the file to write; empty: standard output
  std::vector<std::string> logs;  // as given; "-" is standard input
};

// Reads the command line into `command`. False with a one-line message in
// `error` when it is wrong; --help or --version before the fault wins.
bool ParseCommandLine(int argc, char **argv, Command &command, std::string &error);

// The help of the report (`summary` false) or of the summary.
const char *UsageText(bool summary);

}  // namespace kiv::cli
