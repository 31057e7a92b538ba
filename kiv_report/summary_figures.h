// The figures of the usage summary: per software, per user and per
// machine, over a range of time and, when asked, per day, week or month.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "summary_history.h"

namespace kiv::summary {

enum class Period { kNone, kDay, kWeek, kMonth };

// "day", "week" or "month"; empty for none.
inline const char *PeriodWord(Period by) {
  switch (by) {
    case Period::kDay:
      return "day";
    case Period::kWeek:
      return "week";
    case Period::kMonth:
      return "month";
    case Period::kNone:
      break;
  }
  return "";
}

struct SummaryOptions {
  Period by = Period::kNone;
  std::optional<int64_t> since;  // first second of the range; none: from the start of the history
  std::optional<int64_t> until;  // first second after it; none: to the end of the history
  // Licensed count of each software, when a license file was given.
  std::map<std::string, int> licensed;
  bool has_license = false;
  size_t chart_buckets = 0;  // 0: no charts
};

struct SoftwareFigures {
  uint32_t software = 0;
  uint64_t uses = 0, users = 0, machines = 0;
  int64_t seconds = 0;  // time in use
  uint64_t peak = 0;    // most uses at once
  int64_t peak_at = 0;  // the first moment of the peak; 0 when never in use
  int licensed = 0;     // 0: not known
  uint64_t denied = 0, timed_out = 0, open = 0;
};

// A user or a machine.
struct HolderFigures {
  uint32_t name = 0;
  uint64_t uses = 0;
  int64_t seconds = 0;
  uint64_t denied = 0;
  std::vector<uint32_t> software;  // in the order of their names
};

struct Figures {
  // Each in the order of their names.
  std::vector<SoftwareFigures> software;
  std::vector<HolderFigures> users, machines;
};

// Concurrent uses of one software over the summary's range, in equal
// slices of time: the most uses at once within each.
struct Chart {
  uint32_t software = 0;
  std::vector<uint64_t> slices;
};

// One period of the range: a day, week or month.
struct PeriodFigures {
  int64_t begin = 0, end = 0;  // the period, cut to the summary's range
  std::string label;           // 2026-12-18, 2026-W51 or 2026-12
  Figures figures;
};

struct Summary {
  bool has_range = false;      // the history holds a time, or the range was given
  int64_t begin = 0, end = 0;  // the range
  Figures all;
  std::vector<Chart> charts;  // in the order of all.software
};

// The figures of `history` over the whole range that `options` ask for.
// Uses that overlap the range count, cut to it for time in use and peaks;
// a use without a start counts as a use but not in time or peaks.
Summary Summarize(const History &history, const SummaryOptions &options);

// How many periods of options.by the summary's range holds (the local days,
// weeks or months with a moment of it, at least one); 0 without periods.
uint64_t CountPeriods(const Summary &summary, const SummaryOptions &options);

// The figures of each period of the summary's range, made one after the
// other in one sweep over the moments of the uses: its time grows with the
// uses, the periods and the figures made, its memory with the uses and one
// period's figures, never with the number of periods. A use that spans
// periods counts as a use in each and gives each its own hours; its
// time-out or open end counts in the last.
class PeriodSweep {
 public:
  PeriodSweep(const History &history, const Summary &summary, const SummaryOptions &options);
  ~PeriodSweep();
  PeriodSweep(const PeriodSweep &) = delete;
  PeriodSweep &operator=(const PeriodSweep &) = delete;

  uint64_t Count() const;  // of the periods, as CountPeriods
  // The next period's figures in `period`; false after the last.
  bool Next(PeriodFigures &period);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Every period's figures at once (for a short history).
std::vector<PeriodFigures> AllPeriods(const History &history, const Summary &summary, const SummaryOptions &options);

}  // namespace kiv::summary
