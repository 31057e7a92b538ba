#include "summary_command.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <functional>
#include <utility>

#include "lib/license_file.h"
#include "summary_history.h"
#include "summary_output.h"

namespace kiv::summary {
namespace {

constexpr const char *kUsage =
    "Usage: kiv_report --summary [--by day|week|month] [--since DATE] [--until DATE]\n"
    "                  [--license FILE] [--format text|csv|json|html] LOG...\n"
    "\n"
    "Writes a summary of the license server logs LOG... to standard output:\n"
    "per software the uses, distinct users and machines, hours in use, the\n"
    "peak of uses at once and its first moment, refused requests, uses ended\n"
    "by time-out and uses still open at a server shutdown or at the end of\n"
    "the log; per user and per machine the uses, hours, refused requests and\n"
    "the software used. Several logs (rotated ones) count as one history in\n"
    "time order; \"-\" reads standard input.\n"
    "\n"
    "  --by PERIOD      the same figures per day, week (from Monday, ISO week\n"
    "                   numbers) or month, in local time\n"
    "  --since DATE     keep the uses from DATE on, cut to it for hours and peaks\n"
    "  --until DATE     keep the uses before DATE (a date alone: to its end)\n"
    "  --license FILE   add each software's licensed count and the peak's share\n"
    "  --format FORMAT  text (the default, a table for a terminal), csv\n"
    "                   (RFC 4180, durations in seconds), json, or html (one\n"
    "                   self-contained page with a chart per software)\n"
    "  --help           show this help\n"
    "\n"
    "DATE is YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS], local time unless it ends\n"
    "in Z or an offset such as +01:00. Exit status: 0 when the summary was\n"
    "written, 1 when a log or the license file cannot be read or the output\n"
    "cannot be written, 2 for a wrong command line.\n";

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// `digits` decimal digits at `at`, moved past.
bool Digits(const std::string &text, size_t &at, size_t digits, int &value) {
  if (at + digits > text.size()) return false;
  value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const char c = text[at + i];
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + (c - '0');
  }
  at += digits;
  return true;
}

bool Expect(const std::string &text, size_t &at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

// The value of an option given as "--name VALUE" or "--name=VALUE".
bool OptionValue(int argc, char **argv, int &i, const std::string &name, std::string &value, bool &matched,
                 std::string &error) {
  const std::string arg = argv[i];
  matched = false;
  if (arg == name) {
    matched = true;
    if (i + 1 >= argc) {
      error = name + " needs a value";
      return false;
    }
    value = argv[++i];
    return true;
  }
  if (arg.compare(0, name.size() + 1, name + "=") == 0) {
    matched = true;
    value = arg.substr(name.size() + 1);
  }
  return true;
}

bool SetPeriod(const std::string &value, Command &command, std::string &error) {
  if (value == "day") {
    command.options.by = Period::kDay;
  } else if (value == "week") {
    command.options.by = Period::kWeek;
  } else if (value == "month") {
    command.options.by = Period::kMonth;
  } else {
    error = "unknown period '" + value + "' for --by (day, week or month)";
    return false;
  }
  return true;
}

bool SetFormat(const std::string &value, Command &command, std::string &error) {
  if (value == "text") {
    command.format = Format::kText;
  } else if (value == "csv") {
    command.format = Format::kCsv;
  } else if (value == "json") {
    command.format = Format::kJson;
  } else if (value == "html") {
    command.format = Format::kHtml;
  } else {
    error = "unknown format '" + value + "' for --format (text, csv, json or html)";
    return false;
  }
  return true;
}

bool SetDate(const std::string &name, const std::string &value, int64_t &time, std::string &error) {
  if (ParseDate(value, name == "--until", time)) return true;
  error = "bad date '" + value + "' for " + name + " (YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS])";
  return false;
}

// One line on standard error; nothing has been written to standard output.
int Fail(int status, const std::string &message) {
  std::fprintf(stderr, "kiv_report: %s\n", message.c_str());
  return status;
}

// Reads the logs and makes the whole output in `out`.
bool MakeSummary(Command &command, std::string &out, std::string &error) {
  History history;
  if (!ReadHistory(command.logs, history, error)) return false;
  for (const auto &licensed : command.options.licensed) history.names.Intern(licensed.first);
  if (command.format == Format::kHtml) command.options.chart_buckets = 480;

  const Summary summary = Summarize(history, command.options);
  SummaryTitle title;
  for (const std::string &log : command.logs) title.logs.push_back(log == "-" ? "standard input" : log);
  title.by = command.options.by;
  title.has_license = command.options.has_license;
  switch (command.format) {
    case Format::kText:
      out = TextSummary(summary, history.names, title);
      break;
    case Format::kCsv:
      out = CsvSummary(summary, history.names, title);
      break;
    case Format::kJson:
      out = JsonSummary(summary, history.names, title);
      break;
    case Format::kHtml:
      out = HtmlSummary(summary, history.names, title);
      break;
  }
  return true;
}

}  // namespace

bool Requested(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) return false;
    if (std::strcmp(argv[i], "--summary") == 0) return true;
  }
  return false;
}

bool ParseDate(const std::string &text, bool end_of_day, int64_t &time) {
  size_t at = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!Digits(text, at, 4, year) || !Expect(text, at, '-') || !Digits(text, at, 2, month) || !Expect(text, at, '-') ||
      !Digits(text, at, 2, day)) {
    return false;
  }
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > DaysIn(year, month)) return false;
  const bool date_only = at == text.size();
  if (!date_only) {
    if (text[at] != 'T' && text[at] != ' ') return false;
    ++at;
    if (!Digits(text, at, 2, hour) || !Expect(text, at, ':') || !Digits(text, at, 2, minute)) return false;
    if (at < text.size() && text[at] == ':' && (++at, !Digits(text, at, 2, second))) return false;
    if (hour > 23 || minute > 59 || second > 59) return false;
  }
  bool has_offset = false;
  int offset = 0;
  if (!date_only && at < text.size()) {
    has_offset = true;
    if (text[at] == 'Z') {
      ++at;
    } else if (text[at] == '+' || text[at] == '-') {
      const int sign = text[at++] == '-' ? -1 : 1;
      int offset_hours = 0, offset_minutes = 0;
      if (!Digits(text, at, 2, offset_hours)) return false;
      if (at < text.size() && text[at] == ':') ++at;
      if (!Digits(text, at, 2, offset_minutes) || offset_hours > 23 || offset_minutes > 59) return false;
      offset = sign * (offset_hours * 3600 + offset_minutes * 60);
    } else {
      return false;
    }
  }
  if (at != text.size()) return false;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day + (date_only && end_of_day ? 1 : 0);
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  const std::time_t result = has_offset ? timegm(&tm) - offset : std::mktime(&tm);
  if (result <= 0) return false;
  time = static_cast<int64_t>(result);
  return true;
}

bool ParseCommand(int argc, char **argv, Command &command, std::string &error) {
  bool only_operands = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (only_operands || arg == "-" || arg.empty() || arg[0] != '-') {
      command.logs.push_back(arg);
      continue;
    }
    if (arg == "--") {
      only_operands = true;
      continue;
    }
    if (arg == "--summary") continue;
    if (arg == "--help" || arg == "-h") {
      command.help = true;
      return true;
    }
    const std::pair<const char *, std::function<bool(const std::string &)>> value_options[] = {
        {"--by", [&](const std::string &value) { return SetPeriod(value, command, error); }},
        {"--since", [&](const std::string &value) { return SetDate("--since", value, command.options.since, error); }},
        {"--until", [&](const std::string &value) { return SetDate("--until", value, command.options.until, error); }},
        {"--license",
         [&](const std::string &value) {
           command.license = value;
           if (value.empty()) error = "--license needs a FILE";
           return !value.empty();
         }},
        {"--format", [&](const std::string &value) { return SetFormat(value, command, error); }},
    };
    bool matched = false;
    for (const auto &option : value_options) {
      std::string value;
      if (!OptionValue(argc, argv, i, option.first, value, matched, error)) return false;
      if (!matched) continue;
      if (!option.second(value)) return false;
      break;
    }
    if (!matched) {
      error = arg.rfind("--style", 0) == 0 || arg == "--status" ? arg + " does not go with --summary"
                                                                : "unknown option '" + arg + "'";
      return false;
    }
  }
  if (command.logs.empty()) {
    error = "no LOG given";
    return false;
  }
  if (command.options.since != 0 && command.options.until != 0 && command.options.since >= command.options.until) {
    error = "--since must be before --until";
    return false;
  }
  return true;
}

int Run(int argc, char **argv) {
  Command command;
  std::string error;
  if (!ParseCommand(argc, argv, command, error)) return Fail(2, error);
  if (command.help) {
    std::fputs(kUsage, stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (!command.license.empty()) {
    try {
      const LicenseFile license = loadLicenseFile(command.license);
      for (const Feature &feature : license.features) command.options.licensed[feature.name] = feature.count;
      command.options.has_license = true;
    } catch (const LicenseFileError &failure) {
      return Fail(1, failure.what());
    }
  }
  std::string out;
  // A history past the bounds of its name store, or memory running out,
  // ends the run with its reason and no output.
  try {
    if (!MakeSummary(command, out, error)) return Fail(1, error);
  } catch (const std::exception &failure) {
    return Fail(1, std::string("cannot summarize the logs: ") + failure.what());
  }
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    return Fail(1, std::string("cannot write the summary: ") + std::strerror(errno));
  }
  return 0;
}

}  // namespace kiv::summary
