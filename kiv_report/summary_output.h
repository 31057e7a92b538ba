// The usage summary as text for a terminal, CSV, JSON or one
// self-contained HTML page with a chart per software. Each returns the
// whole output, so that nothing is written before it is complete.
#pragma once

#include <string>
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
};

std::string TextSummary(const Summary &summary, const NamePool &names, const SummaryTitle &title);
// RFC 4180: a header row, then one row per software, user and machine of
// the range ("all") and of each period; times ISO 8601, durations in seconds.
std::string CsvSummary(const Summary &summary, const NamePool &names, const SummaryTitle &title);
std::string JsonSummary(const Summary &summary, const NamePool &names, const SummaryTitle &title);
std::string HtmlSummary(const Summary &summary, const NamePool &names, const SummaryTitle &title);

// Bytes that are not UTF-8 replaced by U+FFFD, for the JSON and HTML outputs.
std::string ValidUtf8(std::string_view text);

}  // namespace kiv::summary
