// kiv_report: the usage report of a server log on standard output, byte for
// byte as the Unix or the Windows manager's "Save as" writes it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "kiv_version.h"
#include "log_input.h"
#include "parallel_report.h"
#include "report_output.h"
#include "summary_command.h"
#include "unix_log.h"
#include "win_log.h"

namespace {

using kiv::cli::Command;

int UsageError(const std::string &what) {
  std::fprintf(stderr, "kiv_report: %s\nTry 'kiv_report --help'.\n", what.c_str());
  return 2;
}

// Reads the log into `report`, as the manager of that reading does.
template <typename Reader, typename ParsedBlock, typename Report>
bool ReadReport(const Command &command, Report &report) {
  kiv::LogInput log;
  std::string error;
  Reader reader;
  bool read = false;
  try {
    if (log.Open(command.logs.front(), error)) {
      reader.ExpectBytes(log.Size());
      read = kiv::ReadStreamInParallel<Reader, ParsedBlock>(log.Stream(), reader, error);
    }
  } catch (const std::bad_alloc &) {
    error = "out of memory";
  } catch (const std::length_error &too_long) {
    error = too_long.what();
  }
  if (!read) {
    std::fprintf(stderr, "kiv_report: cannot read %s: %s\n", log.Shown().c_str(), error.c_str());
    return false;
  }
  report = reader.Finish();
  return true;
}

bool WriteStatus(const std::string &status) {
  return std::fwrite(status.data(), 1, status.size(), stdout) == status.size() && std::fputc('\n', stdout) != EOF;
}

}  // namespace

// Running out of memory is the one failure left to throw: it ends the
// program as the C++ run-time does.
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char **argv) {
  Command command;
  std::string error;
  if (!kiv::cli::ParseCommandLine(argc, argv, command, error)) return UsageError(error);
  if (command.help || command.version) {
    std::fputs(command.help ? kiv::cli::UsageText(command.summary) : kiv::VersionText("kiv_report").c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (command.summary) return kiv::summary::Run(command);

  bool written = false;
  if (command.style == kiv::cli::Style::kUnix) {
    kiv::unixlog::UsageReport report;
    if (!ReadReport<kiv::unixlog::LogReader, kiv::unixlog::ParsedBlock>(command, report)) return 1;
    written = command.status ? WriteStatus(report.StatusText()) : kiv::WriteUnixRows(report, stdout);
  } else {
    kiv::winlog::UsageReport report;
    if (!ReadReport<kiv::winlog::LogReader, kiv::winlog::ParsedBlock>(command, report)) return 1;
    written = command.status ? WriteStatus(report.StatusLine()) : kiv::WriteWindowsLines(report, stdout);
  }
  if (std::fflush(stdout) != 0 || !written) {
    std::fprintf(stderr, "kiv_report: cannot write the report: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}
