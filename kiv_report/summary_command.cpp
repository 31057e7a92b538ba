#include "summary_command.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>

#include "lib/license_file.h"
#include "parallel_report.h"
#include "report_file.h"
#include "summary_history.h"
#include "summary_output.h"
#include "summary_time.h"

namespace kiv::summary {
namespace {

int Fail(int status, const std::string &message) {
  std::fprintf(stderr, "kiv_report: %s\n", message.c_str());
  return status;
}

// Why a range of more periods than allowed is refused, and the ways out.
std::string TooManyPeriods(const Summary &summary, const SummaryOptions &options, uint64_t periods, uint64_t most) {
  auto date = [](int64_t time) {
    const std::string text = LocalText(time);
    return text.substr(0, text.find(' '));
  };
  std::string message = "the range " + date(summary.begin) + " to " + date(summary.end) + " holds " +
                        std::to_string(periods) + " " + PeriodWord(options.by) + "s, more than " +
                        std::to_string(most) + "; narrow it with --since and --until";
  if (options.by == Period::kDay) message += ", count by week or month (--by week|month)";
  if (options.by == Period::kWeek) message += ", count by month (--by month)";
  return message + ", or allow more with --max-periods N";
}

// Writes the summary to `out` as it is made, period by period. False when
// a write failed.
bool WriteSummary(const cli::Command &command, const History &history, const Summary &summary, PeriodSweep &sweep,
                  std::FILE *out) {
  SummaryTitle title;
  for (const std::string &log : command.logs) title.logs.push_back(log == "-" ? "standard input" : log);
  title.by = command.options.by;
  title.has_license = command.options.has_license;
  if (command.options.groups) title.groups = command.options.groups->Groups();
  title.refusals = command.options.list_refusals;
  const auto writer = SummaryWriter::For(command.format, history.names, title, [out](std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), out) == text.size();
  });
  writer->Begin(summary, sweep.Count());
  // The periods and their texts are made on the workers, a run of periods
  // on each, and written in order.
  sweep.Run(
      Parallelism::ForThisMachine().workers,
      [&](const PeriodFigures &period, uint64_t index, std::string &text) { writer->PeriodText(period, index, text); },
      [&](const PeriodFigures &period, std::string_view text) { writer->TakePeriod(period, text); });
  return writer->End() && std::fflush(out) == 0 && !std::ferror(out);
}

// The log that the output file is, if it is one of them: writing the
// summary there would replace the log.
const std::string *LogAtOutput(const cli::Command &command) {
  struct stat output;
  if (command.output.empty() || stat(command.output.c_str(), &output) != 0) return nullptr;
  for (const std::string &log : command.logs) {
    struct stat file;
    const int got = log == "-" ? fstat(0, &file) : stat(log.c_str(), &file);
    if (got == 0 && file.st_dev == output.st_dev && file.st_ino == output.st_ino) return &log;
  }
  return nullptr;
}

}  // namespace

int Run(const cli::Command &given) {
  cli::Command command = given;
  if (!command.license.empty()) {
    try {
      const server::LicenseFile license = server::LoadLicenseFile(command.license);
      // A software that the filters leave out is not listed for its license.
      for (const server::Feature &feature : license.features) {
        if (command.filters.KeepsSoftware(feature.name)) command.options.licensed[feature.name] = feature.count;
      }
      command.options.has_license = true;
    } catch (const server::LicenseFileError &failure) {
      return Fail(1, failure.what());
    }
  }
  if (!command.groups.empty()) {
    auto rules = std::make_shared<GroupRules>();
    std::string error;
    if (!rules->Load(command.groups, error)) return Fail(1, error);
    command.options.groups = std::move(rules);
  }
  if (const std::string *log = LogAtOutput(command)) {
    return Fail(1, "--output " + command.output + " is the log " + (*log == "-" ? "standard input" : *log) +
                       ": it is not replaced by its summary");
  }
  if (command.format == Format::kHtml) {
    command.options.chart_buckets = 480;
    command.options.heat_map = true;
  }
  // Whatever can fail is done before the first byte is written: a history
  // past the bounds of its name store, or memory running out, ends the run
  // with its reason and no output.
  try {
    History history;
    std::string error;
    std::vector<std::string> notes;
    const LogStyle style = command.style == cli::Style::kWindows ? LogStyle::kWindows : LogStyle::kUnix;
    if (!ReadHistory(command.logs, style, history, error, notes)) return Fail(1, error);
    for (const std::string &note : notes) std::fprintf(stderr, "kiv_report: %s\n", note.c_str());
    if (!command.filters.Empty()) {
      const bool any = !history.uses.empty() || !history.denials.empty();
      FilterHistory(history, command.filters);
      // A glob that keeps nothing is most often mistyped: say so, and
      // still write the (empty) figures.
      if (any && history.uses.empty() && history.denials.empty()) {
        std::fprintf(stderr, "kiv_report: no use or refused request is left by --software, --user and --host\n");
      }
    }
    for (const auto &licensed : command.options.licensed) history.names.Intern(licensed.first);

    const Summary summary = Summarize(history, command.options);
    const uint64_t periods = CountPeriods(summary, command.options);
    if (periods > command.max_periods) {
      return Fail(1, TooManyPeriods(summary, command.options, periods, command.max_periods));
    }
    PeriodSweep sweep(history, summary, command.options);
    if (command.output.empty()) {
      if (!WriteSummary(command, history, summary, sweep, stdout)) {
        return Fail(1, std::string("cannot write the summary: ") + std::strerror(errno));
      }
      return 0;
    }
    // A file is replaced only by the whole summary.
    if (!unixlog::ReplaceFile(
            command.output, [&](std::FILE *out) { return WriteSummary(command, history, summary, sweep, out); },
            error)) {
      return Fail(1, "cannot write " + command.output + ": " + error);
    }
    return 0;
  } catch (const std::exception &failure) {
    return Fail(1, std::string("cannot summarize the logs: ") + failure.what());
  }
}

}  // namespace kiv::summary
