// The figures of the usage summary: per software, per user and per
// machine, over a range of time and, when asked, per day, week or month.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "summary_filters.h"
#include "summary_history.h"
#include "summary_time.h"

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
  bool heat_map = false;     // the uses by hour of the week
  bool list_refusals = false;
  std::shared_ptr<const GroupRules> groups;  // none: no figures per group
};

struct SoftwareFigures {
  uint32_t software = 0;
  uint64_t uses = 0, users = 0, machines = 0;
  int64_t seconds = 0;  // time in use
  uint64_t peak = 0;    // most uses at once
  int64_t peak_at = 0;  // the first moment of the peak; 0 when never in use
  int licensed = 0;     // 0: not known
  uint64_t denied = 0, timed_out = 0, open = 0;
  // Over the time the server ran (the range's or the period's
  // seconds_up): the uses at once weighted by time, their median and 95th
  // percentile (the fewest uses at once at or below which the server spent
  // half, or 95 %, of that time); with a licensed count, the time at or
  // above it, and the refused requests while fewer were in use (a use that
  // begins or ends in the refusal's second counts as held).
  double in_use_average = 0;
  uint64_t in_use_median = 0, in_use_p95 = 0;
  int64_t seconds_at_limit = 0;
  uint64_t denied_while_free = 0;
  // The whole range's: uses open at the end of the logs while the server
  // runs.
  uint64_t in_use_at_end = 0;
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

// One user's uses of one software.
struct UserSoftwareFigures {
  uint32_t user = 0, software = 0;
  uint64_t uses = 0;
  int64_t seconds = 0;
  uint64_t denied = 0;
  uint64_t peak = 0;     // most held at once
  int64_t last_use = 0;  // the latest moment of a use in the range; 0: refused only
};

// A group's uses of one software.
struct GroupSoftwareFigures {
  uint32_t software = 0;
  uint64_t uses = 0;
  int64_t seconds = 0;
  uint64_t denied = 0;
};

struct GroupFigures {
  uint32_t group = 0;  // in GroupRules::Groups(), or its NoGroup()
  uint64_t uses = 0;
  int64_t seconds = 0;
  uint64_t denied = 0;
  std::vector<GroupSoftwareFigures> software;  // in the order of their names
};

// A refused request, with whether a license of its software was free.
struct Refusal {
  int64_t time = 0;
  uint32_t user = 0, machine = 0, software = 0;
  enum class Free : uint8_t { kUnknown, kNo, kYes } free = Free::kUnknown;
};

// The uses by hour of the week (local time, weekdays from Monday): per
// cell the seconds the server ran and the seconds of uses then.
struct HeatMap {
  bool made = false;
  // With licensed counts: only licensed software counts, and a cell's
  // value is the share of the licensed count in use; else every software,
  // and a cell's value is the uses at once.
  bool share = false;
  uint64_t licensed = 0;  // the licensed count of the software counted
  std::array<int64_t, kHourCells> up{}, held{};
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
  int64_t seconds_up = 0;      // the time the server ran in it
  Figures figures;
};

namespace detail {
struct RangeMoments;
}

struct Summary {
  bool has_range = false;         // the history holds a time, or the range was given
  int64_t begin = 0, end = 0;     // the range
  int64_t seconds_up = 0;         // the time the server ran in it
  bool server_up_at_end = false;  // the server runs at the end of the logs
  int64_t last_event = 0;         // the latest time in the logs; 0: none
  Figures all;
  std::vector<UserSoftwareFigures> user_software;  // by user, then software, in the order of their names
  bool has_groups = false;
  std::vector<GroupFigures> groups;  // in the order of the group file, the uses of no group last
  std::vector<Refusal> refusals;     // with list_refusals, in time order
  std::vector<Chart> charts;         // in the order of all.software
  HeatMap heat_map;                  // with options.heat_map
  // The range's uses in time order, for the periods.
  std::shared_ptr<const detail::RangeMoments> moments;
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

  // Makes the periods (those Next has not made) on up to `threads`
  // threads, a run of periods on each, and hands them to `take` in order,
  // each with the text that `text(period, index, out)` made for it on the
  // thread that made the period (`index`: its place among the periods).
  // Only the software rows of a period reach `take`. Memory grows with the
  // threads, not with the periods.
  using Text = std::function<void(const PeriodFigures &, uint64_t, std::string &)>;
  using Take = std::function<void(const PeriodFigures &, std::string_view)>;
  void Run(size_t threads, const Text &text, const Take &take);

 private:
  struct Shared;
  struct State;
  std::unique_ptr<Shared> shared_;
  std::unique_ptr<State> state_;
};

// Every period's figures at once (for a short history).
std::vector<PeriodFigures> AllPeriods(const History &history, const Summary &summary, const SummaryOptions &options);

}  // namespace kiv::summary
