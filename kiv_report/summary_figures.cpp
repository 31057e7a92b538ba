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

#include "parallel_report.h"
#include "summary_time.h"

namespace kiv::summary {
namespace {

// Slots by a 64-bit key, each given by the caller when its key is new.
// Open addressing; a summary asks it millions of times.
class KeySlots {
 public:
  KeySlots() : entries_(64) {}

  // The slot of `key`, `new_slot` when it is new (`added` says which).
  uint32_t SlotOf(uint64_t key, uint32_t new_slot, bool &added) {
    size_t at = Home(key, entries_.size());
    while (entries_[at].slot != 0) {
      if (entries_[at].key == key) {
        added = false;
        return entries_[at].slot - 1;
      }
      at = (at + 1) & (entries_.size() - 1);
    }
    added = true;
    entries_[at] = {key, new_slot + 1};
    if (++count_ * 2 > entries_.size()) Grow();
    return new_slot;
  }
  // Keeps `key` once.
  void Add(uint64_t key) {
    bool added;
    SlotOf(key, 0, added);
  }
  bool Find(uint64_t key, uint32_t &slot) const {
    for (size_t at = Home(key, entries_.size()); entries_[at].slot != 0; at = (at + 1) & (entries_.size() - 1)) {
      if (entries_[at].key == key) {
        slot = entries_[at].slot - 1;
        return true;
      }
    }
    return false;
  }
  template <typename Visit>
  void ForEachKey(Visit visit) const {
    for (const Entry &entry : entries_) {
      if (entry.slot != 0) visit(entry.key);
    }
  }

 private:
  struct Entry {
    uint64_t key = 0;
    uint32_t slot = 0;  // slot + 1; 0 = free
  };
  static size_t Home(uint64_t key, size_t size) {
    uint64_t h = key * 0x9E3779B97F4A7C15ull;
    h ^= h >> 31;
    return static_cast<size_t>(h) & (size - 1);
  }
  void Grow() {
    std::vector<Entry> bigger(entries_.size() * 2);
    for (const Entry &entry : entries_) {
      if (entry.slot == 0) continue;
      size_t at = Home(entry.key, bigger.size());
      while (bigger[at].slot != 0) at = (at + 1) & (bigger.size() - 1);
      bigger[at] = entry;
    }
    entries_.swap(bigger);
  }

  std::vector<Entry> entries_;
  uint32_t count_ = 0;
};

uint64_t Key(uint64_t high, uint32_t low) { return high << 32 | low; }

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
      keys_.ForEachKey([&](uint64_t key) { visit(static_cast<uint32_t>(key >> 32), static_cast<uint32_t>(key)); });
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
  KeySlots keys_;
};

// Sorts times that lie within 2^32 seconds of each other in two passes of
// 16 bits; others the usual way. The moments of a log's uses come nearly,
// but not quite, in order.
void SortTimes(std::vector<int64_t> &times) {
  if (times.size() < 2 || std::is_sorted(times.begin(), times.end())) return;
  const auto [low, high] = std::minmax_element(times.begin(), times.end());
  const int64_t base = *low;
  if (static_cast<uint64_t>(*high - base) >= (uint64_t{1} << 32)) {
    std::sort(times.begin(), times.end());
    return;
  }
  std::vector<int64_t> other(times.size());
  std::vector<size_t> counts(1 << 16);
  for (int shift : {0, 16}) {
    std::fill(counts.begin(), counts.end(), 0);
    for (int64_t time : times) ++counts[(static_cast<uint64_t>(time - base) >> shift) & 0xFFFF];
    size_t at = 0;
    for (size_t &count : counts) {
      const size_t here = count;
      count = at;
      at += here;
    }
    for (int64_t time : times) other[counts[(static_cast<uint64_t>(time - base) >> shift) & 0xFFFF]++] = time;
    times.swap(other);
  }
}

// The periods of the summary as local calendar days, weeks (from Monday)
// or months.
class Calendar {
 public:
  // The periods that hold a time in [begin, limit), at least one.
  Calendar(Period by, int64_t begin, int64_t limit) : by_(by) {
    if (by == Period::kNone || begin >= limit) return;
    constexpr size_t kMostPeriods = 200000;
    for (int64_t start = StartOf(begin); starts_.size() < kMostPeriods;) {
      const int64_t next = After(start);
      starts_.push_back(start);
      ends_.push_back(next);
      if (next <= start || next >= limit) break;
      start = next;
    }
  }

  size_t Count() const { return starts_.size(); }
  int64_t Start(size_t p) const { return starts_[p]; }
  int64_t End(size_t p) const { return ends_[p]; }
  // The period that holds `time` (the first or last for times outside).
  size_t IndexOf(int64_t time) const {
    const auto after = std::upper_bound(starts_.begin(), starts_.end(), time);
    return after == starts_.begin() ? 0 : static_cast<size_t>(after - starts_.begin()) - 1;
  }
  std::string Label(size_t p) const {
    std::tm tm = LocalFields(starts_[p]);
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
  int64_t StartOf(int64_t time) const {
    std::tm tm{};
    const std::time_t t = static_cast<std::time_t>(time);
    localtime_r(&t, &tm);
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    if (by_ == Period::kWeek) tm.tm_mday -= (tm.tm_wday + 6) % 7;
    if (by_ == Period::kMonth) tm.tm_mday = 1;
    return Make(tm);
  }
  int64_t After(int64_t start) const {
    std::tm tm{};
    const std::time_t t = static_cast<std::time_t>(start);
    localtime_r(&t, &tm);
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
  static int64_t Make(std::tm &tm) { return LocalToUtc(static_cast<int64_t>(timegm(&tm))); }

  Period by_;
  std::vector<int64_t> starts_, ends_;
};

// Counts of every group: group 0 is the whole range, group 1 + p the
// period p. Rows are slots, found by group and name.
class Tally {
 public:
  struct SoftwareRow {
    uint32_t group;
    SoftwareFigures figures;
  };
  struct HolderRow {
    uint32_t group;
    HolderFigures figures;
  };

  // For a history of `names` names.
  explicit Tally(size_t names) : software_users_(names), software_machines_(names) {}

  SoftwareFigures &Software(uint32_t group, uint32_t name, uint32_t &slot) {
    bool added;
    slot = SlotOf(software_slots_, whole_software_, group, name, static_cast<uint32_t>(software_.size()), added);
    if (added) {
      software_.push_back({group, {}});
      software_.back().figures.software = name;
    }
    return software_[slot].figures;
  }
  HolderFigures &Holder(bool user, uint32_t group, uint32_t name, uint32_t &slot) {
    std::vector<HolderRow> &rows = user ? users_ : machines_;
    bool added;
    slot = SlotOf(user ? user_slots_ : machine_slots_, user ? whole_users_ : whole_machines_, group, name,
                  static_cast<uint32_t>(rows.size()), added);
    if (added) {
      rows.push_back({group, {}});
      rows.back().figures.name = name;
    }
    return rows[slot].figures;
  }
  bool FindSoftware(uint32_t group, uint32_t name, uint32_t &slot) const {
    return FindSlot(software_slots_, whole_software_, group, name, slot);
  }
  SoftwareFigures &SoftwareAt(uint32_t slot) { return software_[slot].figures; }

  // What a use or a refused request adds to its software's figures, or
  // (ToHolders) to its user's and its machine's. The two touch different
  // parts of the tally, so they may be added on two threads at once.
  void AddUseToSoftware(uint32_t group, const Use &use, int64_t seconds, bool ends_here, UseEnd end) {
    uint32_t software_slot = 0;
    SoftwareFigures &software = Software(group, use.software, software_slot);
    ++software.uses;
    software.seconds += seconds;
    if (ends_here && end == UseEnd::kTimedOut) ++software.timed_out;
    if (ends_here && (end == UseEnd::kServerEnded || end == UseEnd::kOpenAtEnd)) ++software.open;
    software_users_.Add(software_slot, use.user);
    software_machines_.Add(software_slot, use.machine);
  }
  void AddUseToHolders(uint32_t group, const Use &use, int64_t seconds) {
    uint32_t slot = 0;
    for (bool user : {true, false}) {
      HolderFigures &holder = Holder(user, group, user ? use.user : use.machine, slot);
      ++holder.uses;
      holder.seconds += seconds;
    }
  }
  void AddDenialToSoftware(uint32_t group, const Denial &denial) {
    uint32_t slot;
    ++Software(group, denial.software, slot).denied;
  }
  void AddDenialToHolders(uint32_t group, const Denial &denial) {
    uint32_t slot;
    ++Holder(true, group, denial.user, slot).denied;
    ++Holder(false, group, denial.machine, slot).denied;
  }

  // Moves the rows into the groups' figures, each list in name order.
  void Finish(const NamePool &names, std::vector<Figures *> &groups) {
    // Each pair of a software and a user (or machine) counts once for the
    // software and names the software once for the user.
    for (bool user : {true, false}) {
      (user ? software_users_ : software_machines_).ForEach([&](uint32_t software_slot, uint32_t holder) {
        SoftwareRow &software = software_[software_slot];
        ++(user ? software.figures.users : software.figures.machines);
        uint32_t slot = 0;
        if (FindSlot(user ? user_slots_ : machine_slots_, user ? whole_users_ : whole_machines_, software.group, holder,
                     slot)) {
          (user ? users_ : machines_)[slot].figures.software.push_back(software.figures.software);
        }
      });
    }
    auto by_name = [&names](uint32_t a, uint32_t b) { return names.Name(a) < names.Name(b); };
    for (SoftwareRow &row : software_) groups[row.group]->software.push_back(row.figures);
    for (bool user : {true, false}) {
      for (HolderRow &row : user ? users_ : machines_) {
        std::sort(row.figures.software.begin(), row.figures.software.end(), by_name);
        Figures &figures = *groups[row.group];
        (user ? figures.users : figures.machines).push_back(std::move(row.figures));
      }
    }
    for (Figures *figures : groups) {
      std::sort(figures->software.begin(), figures->software.end(),
                [&](const SoftwareFigures &a, const SoftwareFigures &b) { return by_name(a.software, b.software); });
      for (auto *holders : {&figures->users, &figures->machines}) {
        std::sort(holders->begin(), holders->end(),
                  [&](const HolderFigures &a, const HolderFigures &b) { return by_name(a.name, b.name); });
      }
    }
  }

 private:
  // The whole range's rows are found by name number directly (slot + 1,
  // 0 = none), the periods' by group and name.
  static uint32_t SlotOf(KeySlots &slots, std::vector<uint32_t> &whole, uint32_t group, uint32_t name,
                         uint32_t new_slot, bool &added) {
    if (group != 0) return slots.SlotOf(Key(group, name), new_slot, added);
    if (name >= whole.size()) whole.resize(name + 1, 0);
    added = whole[name] == 0;
    if (added) whole[name] = new_slot + 1;
    return whole[name] - 1;
  }
  static bool FindSlot(const KeySlots &slots, const std::vector<uint32_t> &whole, uint32_t group, uint32_t name,
                       uint32_t &slot) {
    if (group != 0) return slots.Find(Key(group, name), slot);
    if (name >= whole.size() || whole[name] == 0) return false;
    slot = whole[name] - 1;
    return true;
  }

  KeySlots software_slots_, user_slots_, machine_slots_;
  std::vector<uint32_t> whole_software_, whole_users_, whole_machines_;
  std::vector<SoftwareRow> software_;
  std::vector<HolderRow> users_, machines_;
  // Pairs of a software row's slot and a user or machine, each kept once.
  PairSet software_users_, software_machines_;
};

// The uses of one software at once, from the moments they begin and end:
// the peak and its first moment over the range and in each period, and
// the chart's slices.
class Sweep {
 public:
  Sweep(const Calendar &calendar, Tally &tally, int64_t begin, int64_t end, size_t slices)
      : calendar_(calendar), tally_(tally), begin_(begin), end_(end), slices_(slices) {}

  void Run(uint32_t software, std::vector<int64_t> &starts, std::vector<int64_t> &ends, SoftwareFigures &all,
           std::vector<uint64_t> &chart) {
    SortTimes(starts);
    SortTimes(ends);
    chart.assign(slices_, 0);
    software_ = software;
    level_ = 0;
    period_ = 0;
    slice_ = 0;
    have_period_ = calendar_.Count() > 0 && tally_.FindSoftware(1, software, period_slot_);
    size_t s = 0, e = 0;
    // At one moment, uses that end go before uses that begin: one handed
    // over from one user to the next is not two at once.
    while (s < starts.size() || e < ends.size()) {
      const bool is_end = s == starts.size() || (e < ends.size() && ends[e] <= starts[s]);
      const int64_t time = is_end ? ends[e++] : starts[s++];
      EnterPeriodsUpTo(time, is_end);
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
      NotePeriodPeak(time);
      if (!chart.empty() && level_ > chart[slice_]) chart[slice_] = level_;
    }
  }

 private:
  void EnterPeriodsUpTo(int64_t time, bool is_end) {
    while (period_ + 1 < calendar_.Count()) {
      const int64_t next = calendar_.Start(period_ + 1);
      if (is_end ? next >= time : next > time) break;
      ++period_;
      have_period_ = tally_.FindSoftware(static_cast<uint32_t>(1 + period_), software_, period_slot_);
      NotePeriodPeak(next);
    }
  }
  void NotePeriodPeak(int64_t time) {
    if (!have_period_ || level_ == 0) return;
    SoftwareFigures &figures = tally_.SoftwareAt(period_slot_);
    if (level_ > figures.peak) {
      figures.peak = level_;
      figures.peak_at = time;
    }
  }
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

  const Calendar &calendar_;
  Tally &tally_;
  int64_t begin_, end_;
  size_t slices_;
  uint32_t software_ = 0;
  uint64_t level_ = 0;
  size_t period_ = 0;
  uint32_t period_slot_ = 0;
  bool have_period_ = false;
  size_t slice_ = 0;
};

}  // namespace

Summary Summarize(const History &history, const SummaryOptions &options) {
  constexpr int64_t kNoLimit = std::numeric_limits<int64_t>::max();
  const int64_t low = options.since.value_or(std::numeric_limits<int64_t>::min());
  const int64_t high = options.until.value_or(kNoLimit);
  Summary summary;
  const bool has_times = history.first != 0;
  summary.has_range = has_times || options.since || options.until;
  summary.begin = options.since.value_or(history.first);
  summary.end = options.until.value_or(history.last);
  // A range wholly outside the logs' times is shown as given.
  if (!options.since && (!has_times || summary.begin > summary.end)) summary.begin = summary.end;
  if (!options.until && (!has_times || summary.end < summary.begin)) summary.end = summary.begin;
  const Calendar calendar(summary.has_range ? options.by : Period::kNone, summary.begin,
                          options.until.value_or(summary.end));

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
    for (const Use &use : history.uses) {
      int64_t end = 0;
      const UseEnd how = history.EndOf(use, end);
      const bool timed = use.start > 0;
      const int64_t a = timed ? use.start : use.seen;
      const int64_t b = timed && end > a ? end : a;
      if (a >= high || std::max(b, a + 1) <= low) continue;
      const int64_t from = std::max(a, low), to = std::min(b, high);
      if (part == Part::kMoments) {
        if (!timed || to <= from) continue;
        int32_t &index = moments_of[use.software];
        if (index < 0) {
          index = static_cast<int32_t>(moments.size());
          moments.push_back({use.software, {}, {}});
        }
        moments[index].starts.push_back(from);
        moments[index].ends.push_back(to);
        continue;
      }
      if (part == Part::kHolders) {
        tally.AddUseToHolders(0, use, timed ? to - from : 0);
      } else {
        tally.AddUseToSoftware(0, use, timed ? to - from : 0, true, how);
      }
      if (calendar.Count() == 0) continue;
      const size_t first = calendar.IndexOf(from), last = calendar.IndexOf(to > from ? to - 1 : from);
      for (size_t p = first; p <= last; ++p) {
        const uint32_t group = static_cast<uint32_t>(1 + p);
        const int64_t seconds =
            std::max<int64_t>(timed ? std::min(to, calendar.End(p)) - std::max(from, calendar.Start(p)) : 0, 0);
        if (part == Part::kHolders) {
          tally.AddUseToHolders(group, use, seconds);
        } else {
          tally.AddUseToSoftware(group, use, seconds, p == last, how);
        }
      }
    }
    if (part == Part::kMoments) return;
    for (const Denial &denial : history.denials) {
      if (denial.time < low || denial.time >= high) continue;
      auto add_denial = [&](uint32_t group) {
        if (part == Part::kHolders) {
          tally.AddDenialToHolders(group, denial);
        } else {
          tally.AddDenialToSoftware(group, denial);
        }
      };
      add_denial(0);
      if (calendar.Count() > 0) add_denial(static_cast<uint32_t>(1 + calendar.IndexOf(denial.time)));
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
    if (history.names.Find(licensed.first, name)) tally.Software(0, name, slot);
  }

  // Each software's sweep touches only its own figures and chart.
  std::vector<std::vector<uint64_t>> charts(moments.size());
  std::atomic<size_t> next_sweep{0};
  auto sweep = [&](size_t) {
    Sweep software_sweep(calendar, tally, summary.begin, summary.end, options.chart_buckets);
    for (size_t i; (i = next_sweep++) < moments.size();) {
      uint32_t slot = 0;
      tally.FindSoftware(0, moments[i].software, slot);
      software_sweep.Run(moments[i].software, moments[i].starts, moments[i].ends, tally.SoftwareAt(slot), charts[i]);
    }
  };
  const size_t sweep_threads = on_threads ? std::min(moments.size(), Parallelism::ForThisMachine().workers) : 1;
  RunOnThreads(std::max<size_t>(sweep_threads, 1), sweep);

  summary.periods.resize(calendar.Count());
  std::vector<Figures *> groups{&summary.all};
  for (size_t p = 0; p < calendar.Count(); ++p) {
    PeriodFigures &period = summary.periods[p];
    period.begin = std::max(calendar.Start(p), summary.begin);
    period.end = options.until ? std::min(calendar.End(p), summary.end) : calendar.End(p);
    period.label = calendar.Label(p);
    groups.push_back(&period.figures);
  }
  tally.Finish(history.names, groups);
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

}  // namespace kiv::summary
