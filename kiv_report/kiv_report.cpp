// kiv_report: the usage report of a server log on standard output, byte for
// byte as the Unix or the Windows manager's "Save as" writes it.
#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "kiv_version.h"
#include "parallel_report.h"
#include "report_output.h"
#include "summary_command.h"
#include "unix_log.h"
#include "win_log.h"

namespace {

constexpr const char *kUsage =
    "Usage: kiv_report [--style unix|windows] [--status] LOGFILE\n"
    "       kiv_report --help | --version\n"
    "\n"
    "Writes the usage report of the license server log LOGFILE (\"-\" for\n"
    "standard input) to standard output: one row per license use (user,\n"
    "machine, software, start, end or time-out, duration), exactly as the\n"
    "manager's \"Save as\" writes it.\n"
    "\n"
    "  --style unix     rows of the Unix manager, fields separated by three\n"
    "                   spaces, each row ended by a line feed (the default)\n"
    "  --style windows  the six tab-separated fields of the Windows manager,\n"
    "                   each line ended by a carriage return and line feed\n"
    "  --status         write only the status text shown above the report\n"
    "                   (the server's start and shutdown times), and a line feed\n"
    "  -h, --help       show this help\n"
    "  --version        show the version and the build\n"
    "\n"
    "Times are shown in the local time zone (TZ is honoured). An empty report\n"
    "writes nothing. Exit status: 0 when the report was written, 1 when the\n"
    "log cannot be read or the output cannot be written, 2 for a wrong command\n"
    "line.\n";

enum class Style { kUnix, kWindows };

struct Options {
  Style style = Style::kUnix;
  bool status = false;
  std::string log;       // the path opened
  std::string log_name;  // how messages name it
};

// The unknown option as the user typed it: a long one without its value.
std::string OptionAsGiven(const std::string &arg, int short_option) {
  if (arg.rfind("--", 0) == 0) return arg.substr(0, arg.find('='));
  return std::string("-") + static_cast<char>(short_option);
}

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
  static const option kOptions[] = {
      {"style", required_argument, nullptr, 's'},
      {"status", no_argument, nullptr, 'S'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  for (;;) {
    const int option = getopt_long(argc, argv, ":h", kOptions, nullptr);
    if (option == -1) break;
    switch (option) {
      case 'h':
        std::fputs(kUsage, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
      case 'V':
        std::fputs(kiv::VersionText("kiv_report").c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
      case 'S':
        options.status = true;
        break;
      case 's':
        if (!SetStyle(optarg, options)) return UsageError("unknown style '" + std::string(optarg) + "'");
        break;
      case ':':
        return UsageError(std::string(argv[optind - 1]) + " needs unix or windows");
      default:
        return UsageError("unknown option '" + OptionAsGiven(argv[optind - 1], optopt) + "'");
    }
  }
  if (optind >= argc) return UsageError("no LOGFILE given");
  if (argc - optind > 1) return UsageError("only one LOGFILE may be given");
  const std::string log = argv[optind];
  // "-" is standard input, which is read as a stream like any file.
  options.log = log == "-" ? "/dev/stdin" : log;
  options.log_name = log == "-" ? "standard input" : log;
  return -1;
}

// Reads the log into `report`, as the manager of that reading does.
template <typename Reader, typename ParsedBlock, typename Report>
bool ReadReport(const Options &options, Report &report) {
  std::string error;
  Reader reader;
  bool read = false;
  try {
    struct stat file;
    if (stat(options.log.c_str(), &file) == 0 && S_ISREG(file.st_mode)) {
      reader.ExpectBytes(static_cast<uint64_t>(file.st_size));
    }
    read = kiv::ReadInParallel<Reader, ParsedBlock>(options.log, reader, error);
  } catch (const std::bad_alloc &) {
    error = "out of memory";
  } catch (const std::length_error &too_long) {
    error = too_long.what();
  }
  if (!read) {
    std::fprintf(stderr, "kiv_report: cannot read %s: %s\n", options.log_name.c_str(), error.c_str());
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
