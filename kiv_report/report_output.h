// The report texts that kiv_report writes, made on several threads: the
// bytes of a manager's "Save as" for each reading.
#pragma once

#include <cstdio>
#include <string>

#include "log_text.h"
#include "parallel_report.h"
#include "unix_log.h"
#include "win_log.h"

namespace kiv {

// The report's lines to `out`, each made by `append_line` and ended by
// `line_end`. False when a write failed.
template <typename Report, typename AppendLine>
bool WriteReportLines(const Report &report, AppendLine append_line, const char *line_end, std::FILE *out,
                      const Parallelism &shape) {
  const auto &records = report.Records();
  return WriteInParallel(
      records.size(),
      [&](size_t begin, size_t end, std::string &text) {
        LocalTimeFormatter clock;  // one for each worker's range: it keeps state
        for (size_t i = begin; i < end; ++i) {
          append_line(text, records[i], clock);
          text.append(line_end);
        }
      },
      out, shape);
}

// The rows of the Unix manager's Save as, each ended by "\n".
inline bool WriteUnixRows(const unixlog::UsageReport &report, std::FILE *out,
                          const Parallelism &shape = Parallelism::ForThisMachine()) {
  return WriteReportLines(
      report,
      [&](std::string &text, const auto &record, LocalTimeFormatter &clock) { report.AppendRow(text, record, clock); },
      "\n", out, shape);
}

// The lines of the Windows manager's Save as, each ended by "\r\n".
inline bool WriteWindowsLines(const winlog::UsageReport &report, std::FILE *out,
                              const Parallelism &shape = Parallelism::ForThisMachine()) {
  return WriteReportLines(
      report,
      [&](std::string &text, const auto &record, LocalTimeFormatter &clock) {
        report.AppendSaveLine(text, record, clock);
      },
      "\r\n", out, shape);
}

}  // namespace kiv
