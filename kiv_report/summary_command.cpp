#include "summary_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "lib/license_file.h"
#include "summary_history.h"
#include "summary_output.h"

namespace kiv::summary {
namespace {

// One line on standard error; nothing has been written to standard output.
int Fail(int status, const std::string &message) {
  std::fprintf(stderr, "kiv_report: %s\n", message.c_str());
  return status;
}

// Reads the logs and makes the whole output in `out`.
bool MakeSummary(cli::Command &command, std::string &out, std::string &error) {
  History history;
  std::vector<std::string> notes;
  const LogStyle style = command.style == cli::Style::kWindows ? LogStyle::kWindows : LogStyle::kUnix;
  if (!ReadHistory(command.logs, style, history, error, notes)) return false;
  for (const std::string &note : notes) std::fprintf(stderr, "kiv_report: %s\n", note.c_str());
  for (const auto &licensed : command.options.licensed) history.names.Intern(licensed.first);
  if (command.format == cli::Format::kHtml) command.options.chart_buckets = 480;

  const Summary summary = Summarize(history, command.options);
  SummaryTitle title;
  for (const std::string &log : command.logs) title.logs.push_back(log == "-" ? "standard input" : log);
  title.by = command.options.by;
  title.has_license = command.options.has_license;
  switch (command.format) {
    case cli::Format::kText:
      out = TextSummary(summary, history.names, title);
      break;
    case cli::Format::kCsv:
      out = CsvSummary(summary, history.names, title);
      break;
    case cli::Format::kJson:
      out = JsonSummary(summary, history.names, title);
      break;
    case cli::Format::kHtml:
      out = HtmlSummary(summary, history.names, title);
      break;
  }
  return true;
}

}  // namespace

int Run(const cli::Command &given) {
  cli::Command command = given;
  std::string error;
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
