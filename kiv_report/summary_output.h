// The usage summary as text for a terminal, CSV, JSON or one
// self-contained HTML page with a chart per software.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "name_pool.h"
#include "summary_figures.h"
#include "summary_time.h"

namespace kiv::summary {

// What the output says about how the summary was made.
struct SummaryTitle {
  std::vector<std::string> logs;  // as given
  Period by = Period::kNone;
  bool has_license = false;
  std::vector<std::string> groups;  // of the group file, with --groups
  bool refusals = false;            // each refused request is listed
};

enum class Format { kText, kCsv, kJson, kHtml, kPrometheus };

// Writes a summary as it is made, in one format: the whole range first,
// then one period after another. What is written is handed to `flush`
// whenever it grows past a bound and at the end, so memory does not grow
// with the number of periods.
//   text  an aligned table for a terminal
//   csv   RFC 4180: a header row, then one row per software, user and
//         machine of the range ("all") and of each period; times ISO 8601,
//         durations in seconds
//   json  one document with the same figures
//   html  one self-contained page with the tables, a chart per software,
//         the uses by hour of the week and the periods' trend
//   prometheus  the text exposition format of Prometheus: gauges and
//         counters per software (no periods)
class SummaryWriter {
 public:
  // Takes a part of the output; false when it could not be written.
  using Flush = std::function<bool(std::string_view)>;
  // `names` must outlive the writer.
  static std::unique_ptr<SummaryWriter> For(Format format, const NamePool &names, const SummaryTitle &title,
                                            Flush flush);
  virtual ~SummaryWriter();

  // The whole range; `periods` follow.
  virtual void Begin(const Summary &summary, uint64_t periods) = 0;
  virtual void Period(const PeriodFigures &period) = 0;
  // Period() in two halves, for periods made on several threads: the text
  // of period number `index` (on any thread, for several at once), then
  // that text taken in order with the period's software rows.
  virtual void PeriodText(const PeriodFigures &period, uint64_t index, std::string &out) const = 0;
  virtual void TakePeriod(const PeriodFigures &period, std::string_view text) = 0;
  // Ends the output and hands on the rest. False when a flush failed.
  virtual bool End() = 0;
};

// The whole output of a summary and its periods in one text.
std::string SummaryText(Format format, const Summary &summary, const std::vector<PeriodFigures> &periods,
                        const NamePool &names, const SummaryTitle &title);

// Bytes that are not UTF-8 replaced by U+FFFD, for the JSON and HTML outputs.
std::string ValidUtf8(std::string_view text);

}  // namespace kiv::summary
