// kiv_report: the usage report of a server log on standard output, byte for
// byte as the Unix or the Windows manager's "Save as" writes it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "parallel_report.h"
#include "report_output.h"
#include "summary_command.h"
#include "unix_log.h"
#include "win_log.h"

namespace {

constexpr const char *kUsage =
    "Usage: kiv_report [--style unix|windows] [--status] LOGFILE\n"
    "\n"
    "Writes the usage report of the license server log LOGFILE to standard\n"
    "output: one row per license use (user, machine, software, start, end or\n"
    "time-out, duration), exactly as the manager's \"Save as\" writes it.\n"
    "\n"
    "  --style unix     rows of the Unix manager, fields separated by three\n"
    "                   spaces, each row ended by a line feed (the default)\n"
    "  --style windows  the six tab-separated fields of the Windows manager,\n"
    "                   each line ended by a carriage return and line feed\n"
    "  --status         write only the status text shown above the report\n"
    "                   (the server's start and shutdown times), and a line feed\n"
    "  --help           show this help\n"
    "\n"
    "Times are shown in the local time zone (TZ is honoured). An empty report\n"
    "writes nothing. Exit status: 0 when the report was written, 1 when the\n"
    "log cannot be read or the output cannot be written, 2 for a wrong command\n"
    "line.\n";

enum class Style { kUnix, kWindows };

struct Options {
  Style style = Style::kUnix;
  bool status = false;
  std::string log;
};

int UsageError(const std::string &what) {
  std::fprintf(stderr, "kiv_report: %s\nTry 'kiv_report --help'.\n", what.c_str());
  return 2;
}

bool SetStyle(const std::string &name, Options &options) {
  if (name == "unix") {
    options.style = Style::kUnix;
  } else if (name == "windows") {
    options.style = Style::kWindows;
  } else {
    return false;
  }
  return true;
}

// Returns -1 when the command line is good, otherwise the exit status.
int ParseOptions(int argc, char **argv, Options &options) {
  bool have_log = false;
  bool only_operands = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!only_operands && arg == "--help") {
      std::fputs(kUsage, stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (!only_operands && arg == "--") {
      only_operands = true;
    } else if (!only_operands && arg == "--status") {
      options.status = true;
    } else if (!only_operands && arg == "--style") {
      if (i + 1 >= argc) return UsageError("--style needs unix or windows");
      if (!SetStyle(argv[++i], options)) return UsageError("unknown style '" + std::string(argv[i]) + "'");
    } else if (!only_operands && arg.rfind("--style=", 0) == 0) {
      if (!SetStyle(arg.substr(8), options)) return UsageError("unknown style '" + arg.substr(8) + "'");
    } else if (!only_operands && arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option '" + arg + "'");
    } else if (have_log) {
      return UsageError("only one LOGFILE may be given");
    } else {
      options.log = arg;
      have_log = true;
    }
  }
  if (!have_log) return UsageError("no LOGFILE given");
  return -1;
}

// Reads the log into `report`, as the manager of that reading does.
template <typename Reader, typename ParsedBlock, typename Report>
bool ReadReport(const Options &options, Report &report) {
  std::string error;
  Reader reader;
  bool read = false;
  try {
    read = kiv::ReadInParallel<Reader, ParsedBlock>(options.log, reader, error);
  } catch (const std::bad_alloc &) {
    error = "out of memory";
  } catch (const std::length_error &too_long) {
    error = too_long.what();
  }
  if (!read) {
    std::fprintf(stderr, "kiv_report: cannot read %s: %s\n", options.log.c_str(), error.c_str());
    return false;
  }
  report = reader.Finish();
  return true;
}

bool WriteStatus(const std::string &status) {
  return std::fwrite(status.data(), 1, status.size(), stdout) == status.size() && std::fputc('\n', stdout) != EOF;
}

}  // namespace

int main(int argc, char **argv) {
  if (kiv::summary::Requested(argc, argv)) return kiv::summary::Run(argc, argv);
  Options options;
  if (const int status = ParseOptions(argc, argv, options); status >= 0) return status;

  bool written = false;
  if (options.style == Style::kUnix) {
    kiv::unixlog::UsageReport report;
    if (!ReadReport<kiv::unixlog::LogReader, kiv::unixlog::ParsedBlock>(options, report)) return 1;
    written = options.status ? WriteStatus(report.StatusText()) : kiv::WriteUnixRows(report, stdout);
  } else {
    kiv::winlog::UsageReport report;
    if (!ReadReport<kiv::winlog::LogReader, kiv::winlog::ParsedBlock>(options, report)) return 1;
    written = options.status ? WriteStatus(report.StatusLine()) : kiv::WriteWindowsLines(report, stdout);
  }
  if (std::fflush(stdout) != 0 || !written) {
    std::fprintf(stderr, "kiv_report: cannot write the report: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}
