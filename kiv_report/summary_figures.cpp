#include "summary_figures.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>

#include "hash_index.h"
#include "parallel_report.h"
#include "summary_moments.h"
#include "summary_time.h"

namespace kiv::summary {
namespace detail {

int64_t Calendar::StartOf(int64_t time) const {
  std::tm tm = LocalFields(time);
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  if (by_ == Period::kWeek) tm.tm_mday -= (tm.tm_wday + 6) % 7;
  if (by_ == Period::kMonth) tm.tm_mday = 1;
  return LocalToUtc(static_cast<int64_t>(timegm(&tm)));
}

int64_t Calendar::After(int64_t start) const {
  std::tm tm = LocalFields(start);
  // A day that began after midnight (a zone whose change falls at
  // midnight) still ends at the next midnight.
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  if (by_ == Period::kDay) tm.tm_mday += 1;
  if (by_ == Period::kWeek) tm.tm_mday += 7;
  if (by_ == Period::kMonth) {
    tm.tm_mday = 1;
    tm.tm_mon += 1;
  }
  return LocalToUtc(static_cast<int64_t>(timegm(&tm)));
}

uint64_t Calendar::Count(int64_t begin, int64_t limit) const {
  if (limit <= begin) return 1;
  const std::tm first = LocalFields(begin), last = LocalFields(limit - 1);
  if (by_ == Period::kMonth) {
    return static_cast<uint64_t>((int64_t{last.tm_year} * 12 + last.tm_mon) -
                                 (int64_t{first.tm_year} * 12 + first.tm_mon)) +
           1;
  }
  auto day_number = [](std::tm tm) {
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    return static_cast<int64_t>(timegm(&tm)) / 86400;
  };
  int64_t first_day = day_number(first), last_day = day_number(last);
  if (by_ == Period::kDay) return static_cast<uint64_t>(last_day - first_day) + 1;
  first_day -= (first.tm_wday + 6) % 7;
  last_day -= (last.tm_wday + 6) % 7;
  return static_cast<uint64_t>((last_day - first_day) / 7) + 1;
}

std::string Calendar::Label(int64_t start) const {
  std::tm tm = LocalFields(start);
  char text[32];
  if (by_ == Period::kWeek) {
    // The ISO week and the year it belongs to.
    char week[16], year[16];
    std::strftime(week, sizeof week, "%V", &tm);
    std::strftime(year, sizeof year, "%G", &tm);
    std::snprintf(text, sizeof text, "%04d-W%s", std::atoi(year), week);
  } else if (by_ == Period::kDay) {
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  } else {
    std::snprintf(text, sizeof text, "%04d-%02d", tm.tm_year + 1900, tm.tm_mon + 1);
  }
  return text;
}

std::vector<uint32_t> NameRanks(const NamePool &names) {
  std::vector<uint32_t> numbers(names.Count()), ranks(names.Count());
  for (uint32_t i = 0; i < numbers.size(); ++i) numbers[i] = i;
  std::sort(numbers.begin(), numbers.end(), [&](uint32_t a, uint32_t b) { return names.Name(a) < names.Name(b); });
  for (uint32_t rank = 0; rank < numbers.size(); ++rank) ranks[numbers[rank]] = rank;
  return ranks;
}

void SortFigures(const std::vector<uint32_t> &ranks, Figures &figures) {
  auto by_name = [&ranks](uint32_t a, uint32_t b) { return ranks[a] < ranks[b]; };
  std::sort(figures.software.begin(), figures.software.end(),
            [&](const SoftwareFigures &a, const SoftwareFigures &b) { return by_name(a.software, b.software); });
  for (auto *holders : {&figures.users, &figures.machines}) {
    for (HolderFigures &holder : *holders) {
      if (!std::is_sorted(holder.software.begin(), holder.software.end(), by_name)) {
        std::sort(holder.software.begin(), holder.software.end(), by_name);
      }
    }
    std::sort(holders->begin(), holders->end(),
              [&](const HolderFigures &a, const HolderFigures &b) { return by_name(a.name, b.name); });
  }
}

Range RangeOf(const Summary &summary, const SummaryOptions &options) {
  Range range;
  range.low = options.since.value_or(range.low);
  range.high = options.until.value_or(range.high);
  range.periods_limit = options.until.value_or(summary.end);
  return range;
}

bool SpanOf(const History &history, const Use &use, const Range &range, Span &span) {
  int64_t end = 0;
  span.how = history.EndOf(use, end);
  span.timed = use.start > 0;
  const int64_t a = span.timed ? use.start : use.seen;
  const int64_t b = span.timed && end > a ? end : a;
  span.counted = a < range.high && std::max(b, a + 1) > range.low;
  if (!span.counted) return false;
  // Both lie between a and b, which are the log's 32-bit times.
  span.from = static_cast<int32_t>(std::max(a, range.low));
  span.to = static_cast<int32_t>(std::min(b, range.high));
  span.lasts = span.timed && span.to > span.from;
  return true;
}

int64_t UpWithin(const std::vector<std::pair<int64_t, int64_t>> &up, int64_t begin, int64_t end, size_t &at) {
  while (at < up.size() && up[at].second <= begin) ++at;
  int64_t seconds = 0;
  for (size_t k = at; k < up.size() && up[k].first < end; ++k) {
    seconds += std::max<int64_t>(0, std::min(end, up[k].second) - std::max(begin, up[k].first));
  }
  return seconds;
}

void Distribution(const std::vector<int64_t> &at_level, int64_t up_seconds, SoftwareFigures &figures) {
  int64_t busy = 0;
  double held = 0;
  for (size_t level = 1; level < at_level.size(); ++level) {
    busy += at_level[level];
    held += static_cast<double>(level) * static_cast<double>(at_level[level]);
  }
  // Uses from logs whose runs overlap may hold more time than the union of
  // the runs; the time at zero is never negative.
  const int64_t total = std::max(up_seconds, busy);
  figures.in_use_average = 0;
  figures.in_use_median = figures.in_use_p95 = 0;
  if (total <= 0) return;
  figures.in_use_average = held / static_cast<double>(total);
  int64_t covered = total - busy;
  size_t level = 0;
  auto reach = [&](int64_t percent) {
    while (covered * 100 < total * percent && level + 1 < at_level.size()) covered += at_level[++level];
    return static_cast<uint64_t>(level);
  };
  figures.in_use_median = reach(50);
  figures.in_use_p95 = reach(95);
}

std::vector<int> LicensedByName(const NamePool &names, const SummaryOptions &options) {
  std::vector<int> licensed(names.Count(), 0);
  for (const auto &feature : options.licensed) {
    uint32_t name = 0;
    if (feature.second > 0 && names.Find(feature.first, name)) licensed[name] = feature.second;
  }
  return licensed;
}

}  // namespace detail

namespace {

using detail::Moment;
using detail::RangeMoments;
using detail::Span;

// The seconds of uses (or of the server's runs) in each local hour piece
// of the range: a span adds its parts to the pieces it begins and ends in
// and one step to a running count for the whole pieces between, so that a
// span costs the same whatever its length.
class HeatAccumulator {
 public:
  HeatAccumulator(const std::vector<HourPiece> &pieces, int64_t end)
      : pieces_(pieces), end_(end), parts_(pieces.size(), 0), steps_(pieces.size() + 1, 0) {}

  // Adds [from, to); `hint` is the piece of an earlier `from`, for spans
  // that come in time order.
  void Add(int64_t from, int64_t to, size_t &hint) {
    if (pieces_.empty()) return;
    from = std::max(from, pieces_.front().begin);
    to = std::min(to, end_);
    if (to <= from) return;
    const size_t first = Locate(from, std::min(hint, pieces_.size() - 1));
    const size_t last = Locate(to - 1, first);
    hint = first;
    if (first == last) {
      parts_[first] += to - from;
      return;
    }
    parts_[first] += EndOf(first) - from;
    parts_[last] += to - pieces_[last].begin;
    ++steps_[first + 1];
    --steps_[last];
  }
  // Adds the seconds of each piece to its hour of the week.
  void AddTo(std::array<int64_t, kHourCells> &cells) const {
    int64_t whole = 0;
    for (size_t i = 0; i < pieces_.size(); ++i) {
      whole += steps_[i];
      cells[pieces_[i].cell] += parts_[i] + whole * (EndOf(i) - pieces_[i].begin);
    }
  }

 private:
  int64_t EndOf(size_t i) const { return i + 1 < pieces_.size() ? pieces_[i + 1].begin : end_; }
  // The last piece that begins at or before `time`, searched from `from`
  // on in growing steps.
  size_t Locate(int64_t time, size_t from) const {
    if (pieces_[from].begin > time) from = 0;
    size_t step = 1, low = from, high = from + 1;
    while (high < pieces_.size() && pieces_[high].begin <= time) {
      low = high;
      step *= 2;
      high = std::min(pieces_.size(), low + step);
    }
    // pieces_[low] begins at or before `time`, pieces_[high] (if any) after.
    while (high - low > 1) {
      const size_t middle = low + (high - low) / 2;
      (pieces_[middle].begin <= time ? low : high) = middle;
    }
    return low;
  }

  const std::vector<HourPiece> &pieces_;
  int64_t end_;
  std::vector<int64_t> parts_, steps_;
};

// The figures of the users and machines of the whole range, by name.
class HolderTally {
 public:
  explicit HolderTally(size_t names) : of_{std::vector<uint32_t>(names, 0), std::vector<uint32_t>(names, 0)} {}

  // The users' figures, or the machines': each touches only its own, so
  // the two may be added on two threads at once.
  void Add(const History &history, const RangeMoments &moments, bool user) {
    for (size_t i = 0; i < history.uses.size(); ++i) {
      if (!moments.spans[i].counted) continue;
      const Use &use = history.uses[i];
      HolderFigures &holder = Holder(user, user ? use.user : use.machine);
      ++holder.uses;
      holder.seconds += moments.spans[i].Seconds();
    }
    for (uint32_t number : moments.denials) {
      const Denial &denial = history.denials[number];
      ++Holder(user, user ? denial.user : denial.machine).denied;
    }
  }
  HolderFigures *Find(bool user, uint32_t name) {
    const uint32_t of = of_[user ? 0 : 1][name];
    return of == 0 ? nullptr : &rows_[user ? 0 : 1][of - 1];
  }
  std::vector<HolderFigures> &Rows(bool user) { return rows_[user ? 0 : 1]; }

 private:
  HolderFigures &Holder(bool user, uint32_t name) {
    std::vector<HolderFigures> &rows = rows_[user ? 0 : 1];
    uint32_t &of = of_[user ? 0 : 1][name];
    if (of == 0) {
      rows.emplace_back();
      rows.back().name = name;
      of = static_cast<uint32_t>(rows.size());
    }
    return rows[of - 1];
  }

  std::vector<uint32_t> of_[2];  // row + 1 by name; 0: none
  std::vector<HolderFigures> rows_[2];
};

// The figures of each group of the group file, and of its uses of each
// software.
class GroupTally {
 public:
  GroupTally(const GroupRules &rules, const NamePool &names) : rules_(rules), names_(names) {}

  void Add(const History &history, const RangeMoments &moments) {
    GroupOf group_of(rules_, names_);
    groups_.resize(rules_.NoGroup() + 1);
    for (uint32_t g = 0; g < groups_.size(); ++g) groups_[g].group = g;
    for (size_t i = 0; i < history.uses.size(); ++i) {
      if (!moments.spans[i].counted) continue;
      const Use &use = history.uses[i];
      const uint32_t group = group_of(use.user, use.machine);
      const int64_t seconds = moments.spans[i].Seconds();
      ++groups_[group].uses;
      groups_[group].seconds += seconds;
      GroupSoftwareFigures &software = Software(group, use.software);
      ++software.uses;
      software.seconds += seconds;
    }
    for (uint32_t number : moments.denials) {
      const Denial &denial = history.denials[number];
      const uint32_t group = group_of(denial.user, denial.machine);
      ++groups_[group].denied;
      ++Software(group, denial.software).denied;
    }
  }
  // The groups of the file, and the uses of no group when there are any.
  std::vector<GroupFigures> Finish(const std::vector<uint32_t> &ranks) {
    for (const auto &[group, figures] : software_) groups_[group].software.push_back(figures);
    for (GroupFigures &group : groups_) {
      std::sort(group.software.begin(), group.software.end(),
                [&](const GroupSoftwareFigures &a, const GroupSoftwareFigures &b) {
                  return ranks[a.software] < ranks[b.software];
                });
    }
    const GroupFigures &none = groups_.back();
    if (none.uses == 0 && none.denied == 0) groups_.pop_back();
    return std::move(groups_);
  }

 private:
  GroupSoftwareFigures &Software(uint32_t group, uint32_t software) {
    const uint64_t key = detail::Key(group, software);
    const uint32_t at = index_.FindOrAdd(
        detail::KeyHash(key),
        [&](uint32_t kept) { return software_[kept].first == group && software_[kept].second.software == software; },
        [&] {
          software_.push_back({group, GroupSoftwareFigures()});
          software_.back().second.software = software;
          return static_cast<uint32_t>(software_.size() - 1);
        });
    return software_[at].second;
  }

  const GroupRules &rules_;
  const NamePool &names_;
  std::vector<GroupFigures> groups_;
  std::vector<std::pair<uint32_t, GroupSoftwareFigures>> software_;  // with their group
  HashIndex index_;
};

// The moments of one software's uses and refused requests over the range.
struct SoftwareWork {
  uint32_t software = 0;
  detail::UnsetVector<Moment> starts, ends;
  std::vector<uint32_t> denials;  // places in RangeMoments::denials, in time order
};

// What the sweep of one software makes.
struct SoftwareResult {
  SoftwareFigures figures;
  std::vector<uint64_t> chart;
  std::vector<UserSoftwareFigures> users;  // with a use or a refused request
  std::vector<uint32_t> machines;          // with a use
};

// The sweep over one software's moments in time order, after which its
// figures of the whole range are known: the uses at once (peak, chart,
// time at each count, time at the licensed count, the count at each
// refusal), the figures of each user of it and the machines it ran on,
// and its uses in the hours of the week. At one moment uses that end go
// before uses that begin: one handed over from one user to the next is
// not two at once. One sweep runs on each thread, software after software.
class SoftwareSweep {
 public:
  SoftwareSweep(const History &history, RangeMoments &moments, const Summary &summary, const SummaryOptions &options,
                const std::vector<int> &licensed, const std::vector<HourPiece> *pieces)
      : history_(history),
        moments_(moments),
        begin_(summary.begin),
        end_(summary.end),
        slices_(options.chart_buckets),
        seconds_up_(summary.seconds_up),
        licensed_(licensed) {
    if (pieces != nullptr) {
      heat_.emplace(*pieces, summary.end);
      heat_share_ = summary.heat_map.share;
    }
  }

  void Run(SoftwareWork &work, SoftwareResult &result) {
    detail::SortByTime(work.starts, detail::TimeOf);
    detail::SortByTime(work.ends, detail::TimeOf);
    SoftwareFigures &figures = result.figures;
    figures = SoftwareFigures();
    figures.software = work_software_ = work.software;
    licensed_count_ = licensed_[work.software];
    figures.licensed = licensed_count_;
    counts_in_heat_ = heat_ && (!heat_share_ || licensed_count_ > 0);
    heat_hint_ = 0;
    chart_.assign(slices_, 0);
    at_level_.assign(1, 0);
    level_ = 0;
    slice_ = 0;
    users_.clear();
    user_index_.Clear();
    machines_.clear();
    machine_index_.Clear();

    const detail::UnsetVector<Moment> &starts = work.starts, &ends = work.ends;
    const std::vector<uint32_t> &denials = work.denials;
    size_t s = 0, e = 0, d = 0;
    int64_t last = 0;
    constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
    for (;;) {
      const int64_t next_start = s < starts.size() ? starts[s].time : kNever;
      const int64_t next_end = e < ends.size() ? ends[e].time : kNever;
      const int64_t next_denial = d < denials.size() ? DenialAt(denials[d]).time : kNever;
      const int64_t time = std::min({next_start, next_end, next_denial});
      if (time == kNever) break;
      if (level_ > 0) Hold(time - last, figures);
      last = time;
      uint64_t ended = 0;
      for (; e < ends.size() && ends[e].time == time; ++e, ++ended) End(ends[e]);
      for (; s < starts.size() && starts[s].time == time; ++s) Begin(starts[s], figures);
      for (; d < denials.size() && DenialAt(denials[d]).time == time; ++d) Deny(denials[d], level_ + ended, figures);
    }
    detail::Distribution(at_level_, seconds_up_, figures);
    figures.machines = machines_.size();
    for (const Holder &user : users_) {
      if (user.figures.uses > 0) ++figures.users;
      result.users.push_back(user.figures);
    }
    result.machines = machines_;
    result.chart = std::move(chart_);
  }

  // The uses of the pieces of the hours of the week, of every software it
  // swept; none without a heat map.
  const HeatAccumulator *Heat() const { return heat_ ? &*heat_ : nullptr; }

 private:
  // A user of the software, with the uses it holds now.
  struct Holder {
    UserSoftwareFigures figures;
    uint64_t level = 0;
  };

  const Denial &DenialAt(uint32_t place) const { return history_.denials[moments_.denials[place]]; }

  // `seconds` at the current count of uses.
  void Hold(int64_t seconds, SoftwareFigures &figures) {
    if (level_ >= at_level_.size()) at_level_.resize(level_ + 1, 0);
    at_level_[level_] += seconds;
    if (licensed_count_ > 0 && level_ >= static_cast<uint64_t>(licensed_count_)) figures.seconds_at_limit += seconds;
  }
  Holder &UserOf(uint32_t user) {
    const uint32_t at = user_index_.FindOrAdd(
        detail::KeyHash(user), [&](uint32_t kept) { return users_[kept].figures.user == user; },
        [&] {
          users_.emplace_back();
          users_.back().figures.user = user;
          users_.back().figures.software = work_software_;
          return static_cast<uint32_t>(users_.size() - 1);
        });
    return users_[at];
  }
  void Begin(const Moment &moment, SoftwareFigures &figures) {
    const Use &use = history_.uses[moment.use];
    const Span &span = moments_.spans[moment.use];
    ++figures.uses;
    const int64_t seconds = span.Seconds();
    figures.seconds += seconds;
    if (span.how == UseEnd::kTimedOut) ++figures.timed_out;
    if (span.how == UseEnd::kServerEnded || span.how == UseEnd::kOpenAtEnd) ++figures.open;
    if (span.how == UseEnd::kOpenAtEnd && use.closed == history_.last) ++figures.in_use_at_end;
    Holder &holder = UserOf(use.user);
    ++holder.figures.uses;
    holder.figures.seconds += seconds;
    holder.figures.last_use = std::max<int64_t>(holder.figures.last_use, std::max(span.from, span.to));
    machine_index_.FindOrAdd(
        detail::KeyHash(use.machine), [&](uint32_t kept) { return machines_[kept] == use.machine; },
        [&] {
          machines_.push_back(use.machine);
          return static_cast<uint32_t>(machines_.size() - 1);
        });
    if (!span.lasts) return;
    Reach(moment.time);
    ++level_;
    if (level_ > figures.peak) {
      figures.peak = level_;
      figures.peak_at = moment.time;
    }
    if (!chart_.empty() && level_ > chart_[slice_]) chart_[slice_] = level_;
    holder.figures.peak = std::max(holder.figures.peak, ++holder.level);
    if (counts_in_heat_) heat_->Add(span.from, span.to, heat_hint_);
  }
  void End(const Moment &moment) {
    const Use &use = history_.uses[moment.use];
    Reach(moment.time);
    --level_;
    --UserOf(use.user).level;
  }
  // A refused request while `held` uses were held.
  void Deny(uint32_t place, uint64_t held, SoftwareFigures &figures) {
    const Denial &denial = DenialAt(place);
    ++figures.denied;
    ++UserOf(denial.user).figures.denied;
    if (licensed_count_ <= 0) return;
    const bool free = held < static_cast<uint64_t>(licensed_count_);
    moments_.denials_free[place] = free ? Refusal::Free::kYes : Refusal::Free::kNo;
    if (free) ++figures.denied_while_free;
  }
  // Carries the count of uses into the chart's slices up to the one of
  // `time`.
  void Reach(int64_t time) {
    if (chart_.empty()) return;
    const size_t slice = SliceOf(time);
    while (slice_ < slice) {
      ++slice_;
      if (level_ > chart_[slice_]) chart_[slice_] = level_;
    }
  }
  size_t SliceOf(int64_t time) const {
    if (time <= begin_) return 0;
    const double share = static_cast<double>(time - begin_) / static_cast<double>(end_ - begin_ + 1);
    const size_t slice = static_cast<size_t>(share * static_cast<double>(slices_));
    return slice < slices_ ? slice : slices_ - 1;
  }

  const History &history_;
  RangeMoments &moments_;
  const int64_t begin_, end_;
  const size_t slices_;
  const int64_t seconds_up_;
  const std::vector<int> &licensed_;
  std::optional<HeatAccumulator> heat_;
  bool heat_share_ = false;

  // The software swept now.
  uint32_t work_software_ = 0;
  int licensed_count_ = 0;
  bool counts_in_heat_ = false;
  size_t heat_hint_ = 0;
  std::vector<uint64_t> chart_;
  std::vector<int64_t> at_level_;  // seconds at each count of uses
  uint64_t level_ = 0;
  size_t slice_ = 0;
  std::vector<Holder> users_;
  HashIndex user_index_;
  std::vector<uint32_t> machines_;
  HashIndex machine_index_;
};

// The times the server ran within the range, overlapping runs (of logs
// that overlap) joined.
std::vector<std::pair<int64_t, int64_t>> UpTimes(const History &history, int64_t begin, int64_t end) {
  std::vector<std::pair<int64_t, int64_t>> up;
  for (const Run &run : history.runs) {
    const int64_t from = std::max(run.begin, begin), to = std::min(run.end, end);
    if (to <= from) continue;
    if (!up.empty() && from <= up.back().second) {
      up.back().second = std::max(up.back().second, to);
    } else {
      up.emplace_back(from, to);
    }
  }
  return up;
}

}  // namespace

Summary Summarize(const History &history, const SummaryOptions &options) {
  Summary summary;
  const bool has_times = history.first != 0;
  summary.has_range = has_times || options.since || options.until;
  summary.begin = options.since.value_or(history.first);
  summary.end = options.until.value_or(history.last);
  // A range wholly outside the logs' times is shown as given.
  if (!options.since && (!has_times || summary.begin > summary.end)) summary.begin = summary.end;
  if (!options.until && (!has_times || summary.end < summary.begin)) summary.end = summary.begin;
  summary.last_event = history.last;
  for (const Run &run : history.runs) {
    if (run.open_at_end && run.end == history.last) summary.server_up_at_end = true;
  }

  auto moments = std::make_shared<RangeMoments>();
  moments->range = detail::RangeOf(summary, options);
  moments->up = UpTimes(history, summary.begin, summary.end);
  size_t up_at = 0;
  summary.seconds_up = detail::UpWithin(moments->up, summary.begin, summary.end, up_at);
  const std::vector<int> licensed = detail::LicensedByName(history.names, options);

  // Each software's uses and refused requests of the range, and for the
  // periods all uses' moments; a long history's uses are taken in parts on
  // threads of their own, each part's moments placed after the part's
  // before it, so that they stay in the history's order.
  const size_t names = history.names.Count();
  std::vector<SoftwareWork> work;
  std::vector<int32_t> work_of(names, -1);
  auto work_for = [&](uint32_t software) -> SoftwareWork & {
    int32_t &index = work_of[software];
    if (index < 0) {
      index = static_cast<int32_t>(work.size());
      work.emplace_back();
      work.back().software = software;
    }
    return work[static_cast<size_t>(index)];
  };
  for (const Use &use : history.uses) work_for(use.software);
  constexpr size_t kUsesForThreads = 1 << 14;
  const size_t workers = Parallelism::ForThisMachine().workers;
  const size_t parts = history.uses.size() >= kUsesForThreads ? std::max<size_t>(workers, 1) : 1;
  const bool for_periods = options.by != Period::kNone;
  moments->spans.resize(history.uses.size());
  struct Counts {
    size_t starts = 0, ends = 0;
  };
  // counts[part][software]: then where the part's moments of it go.
  std::vector<std::vector<Counts>> counts(parts, std::vector<Counts>(work.size()));
  auto part_range = [&](size_t part) {
    return std::pair{history.uses.size() * part / parts, history.uses.size() * (part + 1) / parts};
  };
  detail::RunOnThreads(parts, [&](size_t part) {
    const auto [first, last] = part_range(part);
    std::vector<Counts> &of = counts[part];
    for (size_t i = first; i < last; ++i) {
      Span &span = moments->spans[i];
      if (!detail::SpanOf(history, history.uses[i], moments->range, span)) continue;
      Counts &software = of[static_cast<size_t>(work_of[history.uses[i].software])];
      ++software.starts;
      software.ends += span.lasts ? 1 : 0;
    }
  });
  // Where each part's moments go: of each software, and of all.
  std::vector<Counts> global_at(parts);
  Counts global;
  for (size_t part = 0; part < parts; ++part) {
    global_at[part] = global;
    for (const Counts &software : counts[part]) {
      global.starts += software.starts;
      global.ends += software.ends;
    }
  }
  for (size_t k = 0; k < work.size(); ++k) {
    Counts total;
    for (size_t part = 0; part < parts; ++part) {
      const Counts here = counts[part][k];
      counts[part][k] = total;
      total.starts += here.starts;
      total.ends += here.ends;
    }
    work[k].starts.resize(total.starts);
    work[k].ends.resize(total.ends);
  }
  if (for_periods) {
    moments->starts.resize(global.starts);
    moments->ends.resize(global.ends);
    moments->in_time_order = true;
  }
  detail::RunOnThreads(parts, [&](size_t part) {
    const auto [first, last] = part_range(part);
    std::vector<Counts> &at = counts[part];
    Counts global_here = global_at[part];
    for (size_t i = first; i < last; ++i) {
      const Span &span = moments->spans[i];
      if (!span.counted) continue;
      const size_t k = static_cast<size_t>(work_of[history.uses[i].software]);
      const Moment start{span.from, static_cast<uint32_t>(i)}, end{span.to, static_cast<uint32_t>(i)};
      work[k].starts[at[k].starts++] = start;
      if (for_periods) moments->starts[global_here.starts++] = start;
      if (!span.lasts) continue;
      work[k].ends[at[k].ends++] = end;
      if (for_periods) moments->ends[global_here.ends++] = end;
    }
  });
  for (uint32_t i = 0; i < history.denials.size(); ++i) {
    const Denial &denial = history.denials[i];
    if (denial.time < moments->range.low || denial.time >= moments->range.high) continue;
    work_for(denial.software).denials.push_back(static_cast<uint32_t>(moments->denials.size()));
    moments->denials.push_back(i);
  }
  moments->denials_free.assign(moments->denials.size(), Refusal::Free::kUnknown);

  // The hours of the week: which software counts, and when the server ran.
  std::vector<HourPiece> pieces;
  if (options.heat_map && summary.has_range) {
    HeatMap &heat = summary.heat_map;
    heat.made = true;
    for (uint32_t name = 0; name < names; ++name) {
      if (licensed[name] > 0) heat.licensed += static_cast<uint64_t>(licensed[name]);
    }
    heat.share = heat.licensed > 0;
    pieces = LocalHours(summary.begin, summary.end);
    HeatAccumulator up(pieces, summary.end);
    size_t hint = 0;
    for (const auto &[from, to] : moments->up) up.Add(from, to, hint);
    up.AddTo(heat.up);
  }

  // The users' and machines' figures, the groups' and each software's
  // sweep are tasks for a few threads: a long history's run side by side.
  HolderTally holders(names);
  std::optional<GroupTally> groups;
  if (options.groups) groups.emplace(*options.groups, history.names);
  // Tasks: the users' and machines' figures, the groups', the periods'
  // moments in time order, then each software's sweep.
  const size_t tallies = 2 + (groups ? 1 : 0) + (for_periods ? 1 : 0);
  const size_t tasks = tallies + work.size();
  const size_t threads = parts > 1 ? std::min(tasks, workers) : 1;
  std::vector<SoftwareResult> results(work.size());
  std::vector<std::optional<SoftwareSweep>> sweeps(threads);
  std::atomic<size_t> next_task{0};
  detail::RunOnThreads(std::max<size_t>(threads, 1), [&](size_t thread) {
    for (size_t task; (task = next_task++) < tasks;) {
      if (task < 2) {
        holders.Add(history, *moments, task == 0);
      } else if (task == 2 && groups) {
        groups->Add(history, *moments);
      } else if (task < tallies) {
        detail::SortByTime(moments->starts, detail::TimeOf);
        detail::SortByTime(moments->ends, detail::TimeOf);
      } else {
        if (!sweeps[thread]) {
          sweeps[thread].emplace(history, *moments, summary, options, licensed, pieces.empty() ? nullptr : &pieces);
        }
        sweeps[thread]->Run(work[task - tallies], results[task - tallies]);
      }
    }
  });
  for (const std::optional<SoftwareSweep> &sweep : sweeps) {
    if (sweep && sweep->Heat() != nullptr) sweep->Heat()->AddTo(summary.heat_map.held);
  }

  // Each software, with its users and machines; licensed software that the
  // range never saw is listed too: no use is a finding of its own.
  const std::vector<uint32_t> ranks = detail::NameRanks(history.names);
  Figures &all = summary.all;
  // The software in the order of their names, so that the lists of
  // software made here are in that order already.
  std::vector<size_t> order(results.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return ranks[results[a].figures.software] < ranks[results[b].figures.software];
  });
  for (size_t k : order) {
    SoftwareResult &result = results[k];
    const uint32_t software = result.figures.software;
    // A software whose uses all lie outside the range is not listed,
    // unless it is licensed.
    if (result.figures.uses == 0 && result.figures.denied == 0 && licensed[software] == 0) continue;
    for (UserSoftwareFigures &user : result.users) {
      if (user.uses == 0) continue;
      if (HolderFigures *holder = holders.Find(true, user.user)) holder->software.push_back(software);
    }
    for (uint32_t machine : result.machines) {
      if (HolderFigures *holder = holders.Find(false, machine)) holder->software.push_back(software);
    }
    summary.user_software.insert(summary.user_software.end(), result.users.begin(), result.users.end());
    all.software.push_back(result.figures);
  }
  for (const auto &feature : options.licensed) {
    uint32_t name = 0;
    if (!history.names.Find(feature.first, name) || work_of[name] >= 0) continue;
    all.software.emplace_back();
    all.software.back().software = name;
    all.software.back().licensed = licensed[name];
    detail::Distribution({}, summary.seconds_up, all.software.back());
  }
  all.users = std::move(holders.Rows(true));
  all.machines = std::move(holders.Rows(false));
  detail::SortFigures(ranks, all);
  // By user, and for each user by software, as they were taken: a
  // counting sort by the users' ranks, for the many pairs of a long log.
  {
    std::vector<size_t> place(ranks.size() + 1, 0);
    for (const UserSoftwareFigures &f : summary.user_software) ++place[ranks[f.user] + 1];
    for (size_t k = 1; k < place.size(); ++k) place[k] += place[k - 1];
    std::vector<UserSoftwareFigures> by_user(summary.user_software.size());
    for (const UserSoftwareFigures &f : summary.user_software) by_user[place[ranks[f.user]]++] = f;
    summary.user_software = std::move(by_user);
  }
  if (groups) {
    summary.has_groups = true;
    summary.groups = groups->Finish(ranks);
  }
  if (options.chart_buckets > 0) {
    for (const SoftwareFigures &figures : all.software) {
      const int32_t index = work_of[figures.software];
      Chart chart{figures.software, index >= 0 ? std::move(results[index].chart) : std::vector<uint64_t>()};
      chart.slices.resize(options.chart_buckets, 0);
      summary.charts.push_back(std::move(chart));
    }
  }
  if (options.list_refusals) {
    for (size_t place = 0; place < moments->denials.size(); ++place) {
      const Denial &denial = history.denials[moments->denials[place]];
      summary.refusals.push_back(
          {denial.time, denial.user, denial.machine, denial.software, moments->denials_free[place]});
    }
  }
  summary.moments = std::move(moments);
  return summary;
}

uint64_t CountPeriods(const Summary &summary, const SummaryOptions &options) {
  if (options.by == Period::kNone || !summary.has_range) return 0;
  return detail::Calendar(options.by).Count(summary.begin, detail::RangeOf(summary, options).periods_limit);
}

}  // namespace kiv::summary
