#include "summary_figures.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <iterator>
#include <limits>
#include <thread>

#include "hash_index.h"
#include "parallel_report.h"
#include "summary_time.h"

namespace kiv::summary {
namespace {

// The key of a pair of 32-bit numbers, and its hash for a HashIndex (the
// high half of a multiply, whose low bits pick the slot).
uint64_t Key(uint64_t high, uint32_t low) { return high << 32 | low; }
uint32_t KeyHash(uint64_t key) { return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 32); }

// 64-bit keys, each kept once, in the order they came.
class KeySet {
 public:
  void Add(uint64_t key) {
    index_.FindOrAdd(
        KeyHash(key), [&](uint32_t at) { return keys_[at] == key; },
        [&] {
          keys_.push_back(key);
          return static_cast<uint32_t>(keys_.size() - 1);
        });
  }
  const std::vector<uint64_t> &Keys() const { return keys_; }

 private:
  std::vector<uint64_t> keys_;
  HashIndex index_;
};

// Runs `work(k)` for k in [0, count), each on a thread of its own (the
// caller's the first), and passes on what the first of them threw once
// all have ended.
template <typename Work>
void RunOnThreads(size_t count, const Work &work) {
  std::vector<std::exception_ptr> thrown(count);
  auto run = [&](size_t k) {
    try {
      work(k);
    } catch (...) {
      thrown[k] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  for (size_t k = 1; k < count; ++k) threads.emplace_back(run, k);
  if (count > 0) run(0);
  for (std::thread &thread : threads) thread.join();
  for (const std::exception_ptr &failure : thrown) {
    if (failure) std::rethrow_exception(failure);
  }
}

// Pairs of a row (a number counted from 0) and a name number, each kept
// once: a summary adds two for every use. While rows times names stay
// within a few megabits, a bit per pair; past that, hashed.
class PairSet {
 public:
  explicit PairSet(size_t names) : words_per_row_((names + 63) / 64) {}

  void Add(uint32_t row, uint32_t name) {
    if (!hashed_ && name / 64 < words_per_row_) {
      const size_t word = static_cast<size_t>(row) * words_per_row_ + name / 64;
      if (word < bits_.size() || Widen(row)) {
        bits_[word] |= uint64_t{1} << (name % 64);
        return;
      }
    }
    if (!hashed_) Hash();
    keys_.Add(Key(row, name));
  }
  // Calls `visit(row, name)` for each pair, in no particular order.
  template <typename Visit>
  void ForEach(Visit visit) const {
    if (hashed_) {
      for (uint64_t key : keys_.Keys()) visit(static_cast<uint32_t>(key >> 32), static_cast<uint32_t>(key));
      return;
    }
    for (size_t word = 0; word < bits_.size(); ++word) {
      for (uint64_t bits = bits_[word]; bits != 0; bits &= bits - 1) {
        const size_t at = (word % words_per_row_) * 64 + static_cast<size_t>(__builtin_ctzll(bits));
        visit(static_cast<uint32_t>(word / words_per_row_), static_cast<uint32_t>(at));
      }
    }
  }

 private:
  static constexpr size_t kMostWords = size_t{1} << 16;  // 4 megabits

  // Makes room for the bits of `row`; false when that would pass the bound.
  bool Widen(uint32_t row) {
    const size_t words = (static_cast<size_t>(row) + 1) * words_per_row_;
    if (words > kMostWords) return false;
    bits_.resize(std::max(words, std::min(kMostWords, bits_.size() * 2)), 0);
    return true;
  }
  // Moves the pairs to the hashed form.
  void Hash() {
    ForEach([this](uint32_t row, uint32_t name) { keys_.Add(Key(row, name)); });
    hashed_ = true;
    bits_ = std::vector<uint64_t>();
  }

  size_t words_per_row_;
  std::vector<uint64_t> bits_;
  bool hashed_ = false;
  KeySet keys_;
};

// Sorts items by their times (time_of(item)); within 2^32 seconds of each
// other in two passes of 16 bits, others the usual way. The moments of a
// log's uses come nearly, but not quite, in order.
template <typename Item, typename TimeOf>
void SortByTime(std::vector<Item> &items, TimeOf time_of) {
  auto earlier = [&](const Item &a, const Item &b) { return time_of(a) < time_of(b); };
  if (items.size() < 2 || std::is_sorted(items.begin(), items.end(), earlier)) return;
  const auto [low, high] = std::minmax_element(items.begin(), items.end(), earlier);
  const int64_t base = time_of(*low);
  if (static_cast<uint64_t>(time_of(*high)) - static_cast<uint64_t>(base) >= (uint64_t{1} << 32)) {
    std::stable_sort(items.begin(), items.end(), earlier);
    return;
  }
  std::vector<Item> other(items.size());
  std::vector<size_t> counts(1 << 16);
  for (int shift : {0, 16}) {
    auto digit = [&](const Item &item) {
      return static_cast<size_t>((static_cast<uint64_t>(time_of(item) - base) >> shift) & 0xFFFF);
    };
    std::fill(counts.begin(), counts.end(), 0);
    for (const Item &item : items) ++counts[digit(item)];
    size_t at = 0;
    for (size_t &count : counts) {
      const size_t here = count;
      count = at;
      at += here;
    }
    for (const Item &item : items) other[counts[digit(item)]++] = item;
    items.swap(other);
  }
}

void SortTimes(std::vector<int64_t> &times) {
  SortByTime(times, [](int64_t time) { return time; });
}

// The local calendar's days, weeks (from Monday) or months, one after the
// other.
class Calendar {
 public:
  explicit Calendar(Period by) : by_(by) {}

  // The start of the period that holds `time`.
  int64_t StartOf(int64_t time) const {
    std::tm tm = LocalFields(time);
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    if (by_ == Period::kWeek) tm.tm_mday -= (tm.tm_wday + 6) % 7;
    if (by_ == Period::kMonth) tm.tm_mday = 1;
    return Make(tm);
  }
  // The start of the period after the one that starts at `start`.
  int64_t After(int64_t start) const {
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
    return Make(tm);
  }
  // How many periods hold a time in [begin, limit): at least one. Worked
  // out from the two local dates, not by walking the periods.
  uint64_t Count(int64_t begin, int64_t limit) const {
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
  // 2026-12-18, 2026-W51 or 2026-12 for the period that starts at `start`.
  std::string Label(int64_t start) const {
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

 private:
  static int64_t Make(std::tm &tm) { return LocalToUtc(static_cast<int64_t>(timegm(&tm))); }

  Period by_;
};

// The place of each name in the order of the names' texts, so that the
// rows of many periods are put in that order by numbers.
std::vector<uint32_t> NameRanks(const NamePool &names) {
  std::vector<uint32_t> numbers(names.Count()), ranks(names.Count());
  for (uint32_t i = 0; i < numbers.size(); ++i) numbers[i] = i;
  std::sort(numbers.begin(), numbers.end(), [&](uint32_t a, uint32_t b) { return names.Name(a) < names.Name(b); });
  for (uint32_t rank = 0; rank < numbers.size(); ++rank) ranks[numbers[rank]] = rank;
  return ranks;
}

// Puts each list of `figures` in the order of the names.
void SortFigures(const std::vector<uint32_t> &ranks, Figures &figures) {
  auto by_name = [&ranks](uint32_t a, uint32_t b) { return ranks[a] < ranks[b]; };
  std::sort(figures.software.begin(), figures.software.end(),
            [&](const SoftwareFigures &a, const SoftwareFigures &b) { return by_name(a.software, b.software); });
  for (auto *holders : {&figures.users, &figures.machines}) {
    for (HolderFigures &holder : *holders) std::sort(holder.software.begin(), holder.software.end(), by_name);
    std::sort(holders->begin(), holders->end(),
              [&](const HolderFigures &a, const HolderFigures &b) { return by_name(a.name, b.name); });
  }
}

// The range of a summary: [low, high) for the uses, and the range's end
// for the periods (the first second after them).
struct Range {
  int64_t low = std::numeric_limits<int64_t>::min(), high = std::numeric_limits<int64_t>::max();
  int64_t periods_limit = 0;
};

Range RangeOf(const Summary &summary, const SummaryOptions &options) {
  Range range;
  range.low = options.since.value_or(range.low);
  range.high = options.until.value_or(range.high);
  range.periods_limit = options.until.value_or(summary.end);
  return range;
}

// Where a use lies in the range: it counts there when it overlaps it, over
// [from, to) when it has a time in use (`lasts`), else at the moment `from`.
struct Span {
  int64_t from = 0, to = 0;
  bool lasts = false;  // it has a start, and time in use within the range
  bool timed = false;  // it has a start
  UseEnd how = UseEnd::kStopped;
};

bool SpanOf(const History &history, const Use &use, const Range &range, Span &span) {
  int64_t end = 0;
  span.how = history.EndOf(use, end);
  span.timed = use.start > 0;
  const int64_t a = span.timed ? use.start : use.seen;
  const int64_t b = span.timed && end > a ? end : a;
  if (a >= range.high || std::max(b, a + 1) <= range.low) return false;
  span.from = std::max(a, range.low);
  span.to = std::min(b, range.high);
  span.lasts = span.timed && span.to > span.from;
  return true;
}

// The figures of the whole range, by name: the software's, and the users'
// and machines'.
class Tally {
 public:
  // For a history of `names` names.
  explicit Tally(size_t names)
      : software_of_(names, 0),
        users_of_(names, 0),
        machines_of_(names, 0),
        software_users_(names),
        software_machines_(names) {}

  SoftwareFigures &Software(uint32_t name, uint32_t &slot) {
    uint32_t &of = software_of_[name];
    if (of == 0) {
      software_.emplace_back();
      software_.back().software = name;
      of = static_cast<uint32_t>(software_.size());
    }
    slot = of - 1;
    return software_[slot];
  }
  HolderFigures &Holder(bool user, uint32_t name) {
    std::vector<HolderFigures> &rows = user ? users_ : machines_;
    uint32_t &of = (user ? users_of_ : machines_of_)[name];
    if (of == 0) {
      rows.emplace_back();
      rows.back().name = name;
      of = static_cast<uint32_t>(rows.size());
    }
    return rows[of - 1];
  }
  bool FindSoftware(uint32_t name, uint32_t &slot) const {
    if (software_of_[name] == 0) return false;
    slot = software_of_[name] - 1;
    return true;
  }
  SoftwareFigures &SoftwareAt(uint32_t slot) { return software_[slot]; }

  // What a use or a refused request adds to its software's figures, or
  // (ToHolders) to its user's and its machine's. The two touch different
  // parts of the tally, so they may be added on two threads at once.
  void AddUseToSoftware(const Use &use, const Span &span) {
    uint32_t slot = 0;
    SoftwareFigures &software = Software(use.software, slot);
    ++software.uses;
    software.seconds += span.timed ? span.to - span.from : 0;
    if (span.how == UseEnd::kTimedOut) ++software.timed_out;
    if (span.how == UseEnd::kServerEnded || span.how == UseEnd::kOpenAtEnd) ++software.open;
    software_users_.Add(slot, use.user);
    software_machines_.Add(slot, use.machine);
  }
  void AddUseToHolders(const Use &use, const Span &span) {
    for (bool user : {true, false}) {
      HolderFigures &holder = Holder(user, user ? use.user : use.machine);
      ++holder.uses;
      holder.seconds += span.timed ? span.to - span.from : 0;
    }
  }
  void AddDenialToSoftware(const Denial &denial) {
    uint32_t slot;
    ++Software(denial.software, slot).denied;
  }
  void AddDenialToHolders(const Denial &denial) {
    ++Holder(true, denial.user).denied;
    ++Holder(false, denial.machine).denied;
  }

  // Moves the rows into `figures`, each list in name order.
  void Finish(const NamePool &names, Figures &figures) {
    // Each pair of a software and a user (or machine) counts once for the
    // software and names the software once for the user.
    for (bool user : {true, false}) {
      (user ? software_users_ : software_machines_).ForEach([&](uint32_t software_slot, uint32_t holder) {
        SoftwareFigures &software = software_[software_slot];
        ++(user ? software.users : software.machines);
        const uint32_t of = (user ? users_of_ : machines_of_)[holder];
        if (of != 0) (user ? users_ : machines_)[of - 1].software.push_back(software.software);
      });
    }
    figures.software = std::move(software_);
    figures.users = std::move(users_);
    figures.machines = std::move(machines_);
    SortFigures(NameRanks(names), figures);
  }

 private:
  std::vector<uint32_t> software_of_, users_of_, machines_of_;  // slot + 1 by name; 0: none
  std::vector<SoftwareFigures> software_;
  std::vector<HolderFigures> users_, machines_;
  // Pairs of a software row's slot and a user or machine, each kept once.
  PairSet software_users_, software_machines_;
};

// The uses of one software at once over the whole range, from the moments
// they begin and end: the peak and its first moment, and the chart's slices.
class Sweep {
 public:
  Sweep(int64_t begin, int64_t end, size_t slices) : begin_(begin), end_(end), slices_(slices) {}

  void Run(std::vector<int64_t> &starts, std::vector<int64_t> &ends, SoftwareFigures &all,
           std::vector<uint64_t> &chart) {
    SortTimes(starts);
    SortTimes(ends);
    chart.assign(slices_, 0);
    level_ = 0;
    slice_ = 0;
    size_t s = 0, e = 0;
    // At one moment, uses that end go before uses that begin: one handed
    // over from one user to the next is not two at once.
    while (s < starts.size() || e < ends.size()) {
      const bool is_end = s == starts.size() || (e < ends.size() && ends[e] <= starts[s]);
      const int64_t time = is_end ? ends[e++] : starts[s++];
      Reach(time, chart);
      if (is_end) {
        --level_;
        continue;
      }
      ++level_;
      if (level_ > all.peak) {
        all.peak = level_;
        all.peak_at = time;
      }
      if (!chart.empty() && level_ > chart[slice_]) chart[slice_] = level_;
    }
  }

 private:
  // Carries the level into the chart's slices up to the one of `time`.
  void Reach(int64_t time, std::vector<uint64_t> &chart) {
    if (chart.empty()) return;
    const size_t slice = SliceOf(time);
    while (slice_ < slice) {
      ++slice_;
      if (level_ > chart[slice_]) chart[slice_] = level_;
    }
  }
  size_t SliceOf(int64_t time) const {
    if (time <= begin_) return 0;
    const double share = static_cast<double>(time - begin_) / static_cast<double>(end_ - begin_ + 1);
    const size_t slice = static_cast<size_t>(share * static_cast<double>(slices_));
    return slice < slices_ ? slice : slices_ - 1;
  }

  int64_t begin_, end_;
  size_t slices_;
  uint64_t level_ = 0;
  size_t slice_ = 0;
};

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
  const Range range = RangeOf(summary, options);

  Tally tally(history.names.Count());
  // The moments at which uses begin and end, by software.
  struct Moments {
    uint32_t software;
    std::vector<int64_t> starts, ends;
  };
  std::vector<Moments> moments;
  std::vector<int32_t> moments_of(history.names.Count(), -1);
  // What the uses and refused requests in the range add to the software's
  // figures, to the users' and the machines', or to the moments of the
  // software's uses: three parts that touch different data.
  enum class Part { kSoftware, kHolders, kMoments };
  auto add = [&](Part part) {
    Span span;
    for (const Use &use : history.uses) {
      if (!SpanOf(history, use, range, span)) continue;
      if (part == Part::kMoments) {
        if (!span.lasts) continue;
        int32_t &index = moments_of[use.software];
        if (index < 0) {
          index = static_cast<int32_t>(moments.size());
          moments.push_back({use.software, {}, {}});
        }
        moments[index].starts.push_back(span.from);
        moments[index].ends.push_back(span.to);
      } else if (part == Part::kHolders) {
        tally.AddUseToHolders(use, span);
      } else {
        tally.AddUseToSoftware(use, span);
      }
    }
    if (part == Part::kMoments) return;
    for (const Denial &denial : history.denials) {
      if (denial.time < range.low || denial.time >= range.high) continue;
      if (part == Part::kHolders) {
        tally.AddDenialToHolders(denial);
      } else {
        tally.AddDenialToSoftware(denial);
      }
    }
  };
  // A long history's three parts are added on threads of their own, and
  // the sweeps of its software run side by side.
  constexpr Part kParts[] = {Part::kSoftware, Part::kHolders, Part::kMoments};
  constexpr size_t kUsesForThreads = 1 << 14;
  const bool on_threads = history.uses.size() >= kUsesForThreads;
  if (on_threads) {
    RunOnThreads(std::size(kParts), [&](size_t k) { add(kParts[k]); });
  } else {
    for (Part part : kParts) add(part);
  }
  // Licensed software that the range never saw is listed too: no use is a
  // finding of its own.
  for (const auto &licensed : options.licensed) {
    uint32_t name = 0, slot = 0;
    if (history.names.Find(licensed.first, name)) tally.Software(name, slot);
  }

  // Each software's sweep touches only its own figures and chart.
  std::vector<std::vector<uint64_t>> charts(moments.size());
  std::atomic<size_t> next_sweep{0};
  auto sweep = [&](size_t) {
    Sweep software_sweep(summary.begin, summary.end, options.chart_buckets);
    for (size_t i; (i = next_sweep++) < moments.size();) {
      uint32_t slot = 0;
      tally.FindSoftware(moments[i].software, slot);
      software_sweep.Run(moments[i].starts, moments[i].ends, tally.SoftwareAt(slot), charts[i]);
    }
  };
  const size_t sweep_threads = on_threads ? std::min(moments.size(), Parallelism::ForThisMachine().workers) : 1;
  RunOnThreads(std::max<size_t>(sweep_threads, 1), sweep);

  tally.Finish(history.names, summary.all);
  for (SoftwareFigures &figures : summary.all.software) {
    const auto licensed = options.licensed.find(std::string(history.names.Name(figures.software)));
    if (licensed != options.licensed.end()) figures.licensed = licensed->second;
  }
  if (options.chart_buckets > 0) {
    for (const SoftwareFigures &figures : summary.all.software) {
      const int32_t index = moments_of[figures.software];
      Chart chart{figures.software, index >= 0 ? std::move(charts[index]) : std::vector<uint64_t>()};
      chart.slices.resize(options.chart_buckets, 0);
      summary.charts.push_back(std::move(chart));
    }
  }
  return summary;
}

uint64_t CountPeriods(const Summary &summary, const SummaryOptions &options) {
  if (options.by == Period::kNone || !summary.has_range) return 0;
  return Calendar(options.by).Count(summary.begin, RangeOf(summary, options).periods_limit);
}

// The state of the sweep over the periods. Uses and refused requests are
// taken in time order; what is in use when a period begins (the software,
// users, machines and their pairs with a use that goes on) is carried
// into it, each entity once, so that a use spanning many periods costs a
// little in each only for the rows those periods show anyway.
struct PeriodSweep::State {
  // A use of the range, with where it lies.
  struct Counted {
    uint32_t use = 0;
    Span span;
  };
  // A moment of a use: its start, or the end of its time in use.
  struct Moment {
    int64_t time = 0;
    uint32_t counted = 0;
  };
  // What one software, user or machine holds in the sweep.
  struct Entity {
    uint32_t level = 0;   // its uses going on
    int64_t since = 0;    // the time up to which its seconds are counted
    uint64_t stamp = 0;   // the period (+ 1) that shows it
    int32_t active = -1;  // its place among those with uses going on
  };
  // A software with a user or a machine.
  struct Pair {
    uint32_t software = 0, holder = 0;
    uint32_t level = 0;
    uint64_t stamp = 0;
    int32_t active = -1;
  };
  // The entities with uses going on, each found by its number.
  struct ActiveList {
    std::vector<uint32_t> numbers;
    template <typename Item>
    void Add(std::vector<Item> &items, uint32_t number) {
      items[number].active = static_cast<int32_t>(numbers.size());
      numbers.push_back(number);
    }
    template <typename Item>
    void Remove(std::vector<Item> &items, uint32_t number) {
      const int32_t at = items[number].active;
      items[numbers.back()].active = at;
      numbers[static_cast<size_t>(at)] = numbers.back();
      numbers.pop_back();
      items[number].active = -1;
    }
  };
  // The pairs of software with users or with machines.
  struct Pairs {
    HashIndex index;
    std::vector<Pair> items;
    ActiveList active;
    std::vector<uint32_t> shown;  // this period's
    uint32_t Of(uint32_t software, uint32_t holder) {
      return index.FindOrAdd(
          KeyHash(Key(software, holder)),
          [&](uint32_t at) { return items[at].software == software && items[at].holder == holder; },
          [&] {
            items.push_back({software, holder});
            return static_cast<uint32_t>(items.size() - 1);
          });
    }
  };

  const History &history;
  const Calendar calendar;
  const Summary &summary;
  const bool until_given;
  const std::vector<uint32_t> ranks;  // of the names, for the order of the rows
  std::vector<Counted> counted;
  std::vector<Moment> starts, ends;
  std::vector<const Denial *> denials;
  size_t next_start = 0, next_end = 0, next_denial = 0;

  // By name number.
  std::vector<Entity> software, users, machines;
  std::vector<SoftwareFigures> software_figures;
  std::vector<HolderFigures> user_figures, machine_figures;
  ActiveList active_software, active_users, active_machines;
  std::vector<uint32_t> shown_software, shown_users, shown_machines;  // this period's
  Pairs user_pairs, machine_pairs;

  uint64_t period = 0, count = 0;
  int64_t period_start = 0;

  State(const History &h, const Summary &s, const SummaryOptions &options)
      : history(h),
        calendar(options.by),
        summary(s),
        until_given(options.until.has_value()),
        ranks(NameRanks(h.names)) {
    count = CountPeriods(s, options);
    if (count == 0) return;
    const Range range = RangeOf(s, options);
    Span span;
    for (uint32_t i = 0; i < history.uses.size(); ++i) {
      if (!SpanOf(history, history.uses[i], range, span)) continue;
      const uint32_t number = static_cast<uint32_t>(counted.size());
      counted.push_back({i, span});
      starts.push_back({span.from, number});
      if (span.lasts) ends.push_back({span.to, number});
    }
    auto time_of = [](const Moment &moment) { return moment.time; };
    SortByTime(starts, time_of);
    SortByTime(ends, time_of);
    for (const Denial &denial : history.denials) {
      if (denial.time >= range.low && denial.time < range.high) denials.push_back(&denial);
    }
    const size_t names = history.names.Count();
    software.resize(names);
    users.resize(names);
    machines.resize(names);
    software_figures.resize(names);
    user_figures.resize(names);
    machine_figures.resize(names);
    period_start = calendar.StartOf(summary.begin);
  }

  // Shows an entity in this period: a fresh row the first time.
  void Show(Entity &entity, uint32_t name, std::vector<uint32_t> &shown, SoftwareFigures &figures) {
    if (entity.stamp == period + 1) return;
    entity.stamp = period + 1;
    shown.push_back(name);
    figures = SoftwareFigures();
    figures.software = name;
  }
  void Show(Entity &entity, uint32_t name, std::vector<uint32_t> &shown, HolderFigures &figures) {
    if (entity.stamp == period + 1) return;
    entity.stamp = period + 1;
    shown.push_back(name);
    figures.name = name;
    figures.uses = 0;
    figures.seconds = 0;
    figures.denied = 0;
    figures.software.clear();
  }
  // A pair shown in this period counts its holder for the software once.
  void ShowPair(Pairs &pairs, uint32_t number, bool user) {
    Pair &pair = pairs.items[number];
    if (pair.stamp == period + 1) return;
    pair.stamp = period + 1;
    pairs.shown.push_back(number);
    SoftwareFigures &figures = software_figures[pair.software];
    ++(user ? figures.users : figures.machines);
  }
  // Counts the seconds of the entity's uses going on up to `time`.
  template <typename Figures>
  static void Advance(Entity &entity, Figures &figures, int64_t time) {
    figures.seconds += static_cast<int64_t>(entity.level) * (time - entity.since);
    entity.since = time;
  }

  void Begin(const Counted &use_span) {
    const Use &use = history.uses[use_span.use];
    const Span &span = use_span.span;
    Entity &s = software[use.software];
    SoftwareFigures &sf = software_figures[use.software];
    Show(s, use.software, shown_software, sf);
    ++sf.uses;
    HolderFigures *holder_figures[] = {&user_figures[use.user], &machine_figures[use.machine]};
    Entity *holders[] = {&users[use.user], &machines[use.machine]};
    Show(*holders[0], use.user, shown_users, *holder_figures[0]);
    Show(*holders[1], use.machine, shown_machines, *holder_figures[1]);
    ++holder_figures[0]->uses;
    ++holder_figures[1]->uses;
    const uint32_t pair_numbers[] = {user_pairs.Of(use.software, use.user),
                                     machine_pairs.Of(use.software, use.machine)};
    ShowPair(user_pairs, pair_numbers[0], true);
    ShowPair(machine_pairs, pair_numbers[1], false);
    if (!span.lasts) {
      NoteEnd(span, sf);
      return;
    }
    Advance(s, sf, span.from);
    if (s.level++ == 0) active_software.Add(software, use.software);
    if (s.level > sf.peak) {
      sf.peak = s.level;
      sf.peak_at = span.from;
    }
    Advance(*holders[0], *holder_figures[0], span.from);
    Advance(*holders[1], *holder_figures[1], span.from);
    if (holders[0]->level++ == 0) active_users.Add(users, use.user);
    if (holders[1]->level++ == 0) active_machines.Add(machines, use.machine);
    if (user_pairs.items[pair_numbers[0]].level++ == 0) user_pairs.active.Add(user_pairs.items, pair_numbers[0]);
    if (machine_pairs.items[pair_numbers[1]].level++ == 0) {
      machine_pairs.active.Add(machine_pairs.items, pair_numbers[1]);
    }
  }
  void End(const Counted &use_span) {
    const Use &use = history.uses[use_span.use];
    const int64_t time = use_span.span.to;
    Entity &s = software[use.software];
    SoftwareFigures &sf = software_figures[use.software];
    Advance(s, sf, time);
    if (--s.level == 0) active_software.Remove(software, use.software);
    NoteEnd(use_span.span, sf);
    Advance(users[use.user], user_figures[use.user], time);
    Advance(machines[use.machine], machine_figures[use.machine], time);
    if (--users[use.user].level == 0) active_users.Remove(users, use.user);
    if (--machines[use.machine].level == 0) active_machines.Remove(machines, use.machine);
    for (auto [pairs, holder] : {std::pair{&user_pairs, use.user}, std::pair{&machine_pairs, use.machine}}) {
      const uint32_t number = pairs->Of(use.software, holder);
      if (--pairs->items[number].level == 0) pairs->active.Remove(pairs->items, number);
    }
  }
  // A use's time-out or open end counts in the period it ends in.
  static void NoteEnd(const Span &span, SoftwareFigures &figures) {
    if (span.how == UseEnd::kTimedOut) ++figures.timed_out;
    if (span.how == UseEnd::kServerEnded || span.how == UseEnd::kOpenAtEnd) ++figures.open;
  }
  void Deny(const Denial &denial) {
    Show(software[denial.software], denial.software, shown_software, software_figures[denial.software]);
    ++software_figures[denial.software].denied;
    Show(users[denial.user], denial.user, shown_users, user_figures[denial.user]);
    Show(machines[denial.machine], denial.machine, shown_machines, machine_figures[denial.machine]);
    ++user_figures[denial.user].denied;
    ++machine_figures[denial.machine].denied;
  }

  // The figures of the next period.
  void Make(PeriodFigures &out) {
    const int64_t start = period_start, next = calendar.After(start);
    const bool last = period + 1 == count;
    // What goes on into the period: shown, counted as uses, at its peak
    // from its start.
    for (uint32_t name : active_software.numbers) {
      Entity &s = software[name];
      SoftwareFigures &sf = software_figures[name];
      Show(s, name, shown_software, sf);
      sf.uses += s.level;
      sf.peak = s.level;
      sf.peak_at = start;
      s.since = start;
    }
    for (auto [active, entities, figures, shown] :
         {std::tuple{&active_users, &users, &user_figures, &shown_users},
          std::tuple{&active_machines, &machines, &machine_figures, &shown_machines}}) {
      for (uint32_t name : active->numbers) {
        Entity &holder = (*entities)[name];
        Show(holder, name, *shown, (*figures)[name]);
        (*figures)[name].uses += holder.level;
        holder.since = start;
      }
    }
    for (uint32_t number : user_pairs.active.numbers) ShowPair(user_pairs, number, true);
    for (uint32_t number : machine_pairs.active.numbers) ShowPair(machine_pairs, number, false);
    // Its moments; at one moment uses that end go before uses that begin.
    // The last period takes all that are left.
    for (;;) {
      const bool has_end = next_end < ends.size() && (last || ends[next_end].time <= next);
      const bool has_start = next_start < starts.size() && (last || starts[next_start].time < next);
      if (has_end && (!has_start || ends[next_end].time <= starts[next_start].time)) {
        End(counted[ends[next_end++].counted]);
      } else if (has_start) {
        Begin(counted[starts[next_start++].counted]);
      } else {
        break;
      }
    }
    for (; next_denial < denials.size() && (last || denials[next_denial]->time < next); ++next_denial) {
      Deny(*denials[next_denial]);
    }
    // The seconds up to its end of what goes on past it.
    for (uint32_t name : shown_software) Advance(software[name], software_figures[name], next);
    for (uint32_t name : shown_users) Advance(users[name], user_figures[name], next);
    for (uint32_t name : shown_machines) Advance(machines[name], machine_figures[name], next);

    out.begin = std::max(start, summary.begin);
    out.end = until_given ? std::min(next, summary.end) : next;
    out.label = calendar.Label(start);
    Figures &figures = out.figures;
    figures = Figures();
    for (uint32_t name : shown_software) figures.software.push_back(software_figures[name]);
    for (auto [pairs, holder_figures] :
         {std::pair{&user_pairs, &user_figures}, std::pair{&machine_pairs, &machine_figures}}) {
      for (uint32_t number : pairs->shown) {
        const Pair &pair = pairs->items[number];
        (*holder_figures)[pair.holder].software.push_back(pair.software);
      }
      pairs->shown.clear();
    }
    for (uint32_t name : shown_users) figures.users.push_back(user_figures[name]);
    for (uint32_t name : shown_machines) figures.machines.push_back(machine_figures[name]);
    SortFigures(ranks, figures);
    shown_software.clear();
    shown_users.clear();
    shown_machines.clear();
    period_start = next;
    ++period;
  }
};

PeriodSweep::PeriodSweep(const History &history, const Summary &summary, const SummaryOptions &options)
    : state_(std::make_unique<State>(history, summary, options)) {}

PeriodSweep::~PeriodSweep() = default;

uint64_t PeriodSweep::Count() const { return state_->count; }

bool PeriodSweep::Next(PeriodFigures &period) {
  if (state_->period >= state_->count) return false;
  state_->Make(period);
  return true;
}

std::vector<PeriodFigures> AllPeriods(const History &history, const Summary &summary, const SummaryOptions &options) {
  std::vector<PeriodFigures> periods;
  PeriodSweep sweep(history, summary, options);
  for (PeriodFigures period; sweep.Next(period);) periods.push_back(std::move(period));
  return periods;
}

}  // namespace kiv::summary
