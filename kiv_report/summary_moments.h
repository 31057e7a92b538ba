// What the figures of the whole range (summary_figures.cpp) and those of
// its periods (summary_periods.cpp) share: where each use lies in the
// range, the moments at which uses begin and end in time order, the
// range's refused requests, the times the server ran, and the calendar.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "summary_figures.h"

namespace kiv::summary::detail {

// The key of a pair of 32-bit numbers, and its hash for a HashIndex (the
// high half of a multiply, whose low bits pick the slot).
inline uint64_t Key(uint64_t high, uint32_t low) { return high << 32 | low; }
inline uint32_t KeyHash(uint64_t key) { return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 32); }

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

// An allocator whose vectors leave new elements of types without a
// constructor unset, so that the pages of a large array are first touched
// by the threads that fill it, not all by the one that makes room.
template <typename T>
struct UnsetAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UnsetAllocator<U>;
  };
  UnsetAllocator() = default;
  template <typename U>
  UnsetAllocator(const UnsetAllocator<U> &) noexcept {}
  template <typename U>
  void construct(U *at) noexcept {
    ::new (static_cast<void *>(at)) U;
  }
  template <typename U, typename... Args>
  void construct(U *at, Args &&...args) {
    ::new (static_cast<void *>(at)) U(std::forward<Args>(args)...);
  }
};
template <typename T>
using UnsetVector = std::vector<T, UnsetAllocator<T>>;

// Sorts items by their times (time_of(item)), keeping the order of equal
// ones; within 2^32 seconds of each other in two passes of 16 bits, others
// the usual way. The moments of a log's uses come nearly, but not quite,
// in order.
template <typename Items, typename TimeOf>
void SortByTime(Items &items, TimeOf time_of) {
  using Item = typename Items::value_type;
  auto earlier = [&](const Item &a, const Item &b) { return time_of(a) < time_of(b); };
  if (items.size() < 2 || std::is_sorted(items.begin(), items.end(), earlier)) return;
  const auto [low, high] = std::minmax_element(items.begin(), items.end(), earlier);
  const int64_t base = time_of(*low);
  if (static_cast<uint64_t>(time_of(*high)) - static_cast<uint64_t>(base) >= (uint64_t{1} << 32)) {
    std::stable_sort(items.begin(), items.end(), earlier);
    return;
  }
  Items other(items.size());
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

// The local calendar's days, weeks (from Monday) or months, one after the
// other.
class Calendar {
 public:
  explicit Calendar(Period by) : by_(by) {}

  // The start of the period that holds `time`.
  int64_t StartOf(int64_t time) const;
  // The start of the period after the one that starts at `start`.
  int64_t After(int64_t start) const;
  // How many periods hold a time in [begin, limit): at least one. Worked
  // out from the two local dates, not by walking the periods.
  uint64_t Count(int64_t begin, int64_t limit) const;
  // 2026-12-18, 2026-W51 or 2026-12 for the period that starts at `start`.
  std::string Label(int64_t start) const;

 private:
  Period by_;
};

// The place of each name in the order of the names' texts, so that rows
// are put in that order by numbers.
std::vector<uint32_t> NameRanks(const NamePool &names);
// Puts each list of `figures` in the order of the names.
void SortFigures(const std::vector<uint32_t> &ranks, Figures &figures);

// The range of a summary: [low, high) for the uses, and the range's end
// for the periods (the first second after them).
struct Range {
  int64_t low = std::numeric_limits<int64_t>::min(), high = std::numeric_limits<int64_t>::max();
  int64_t periods_limit = 0;
};
Range RangeOf(const Summary &summary, const SummaryOptions &options);

// Where a use lies in the range: it counts there when it overlaps it, over
// [from, to) when it has a time in use (`lasts`), else at the moment `from`.
// The times are the log's or the range's edges between them, so 32 bits
// hold them. Made by SpanOf only (no constructor: arrays of them are left
// unset until filled).
struct Span {
  int32_t from, to;
  bool counted;  // it overlaps the range; nothing else is set when not
  bool lasts;    // it has a start, and time in use within the range
  bool timed;    // it has a start
  UseEnd how;
  int64_t Seconds() const { return timed ? int64_t{to} - from : 0; }
};
bool SpanOf(const History &history, const Use &use, const Range &range, Span &span);

// A moment of a use: its start, or the end of its time in use.
struct Moment {
  int32_t time;
  uint32_t use;
};
inline int64_t TimeOf(const Moment &moment) { return moment.time; }

// The uses, refused requests and server runs of a summary's range, made
// once and shared by the figures of the range and of its periods.
struct RangeMoments {
  Range range;
  UnsetVector<Span> spans;  // of each use of the history
  // Every counted use's start and every lasting one's end, in time order
  // (`in_time_order`: made for periods).
  UnsetVector<Moment> starts, ends;
  bool in_time_order = false;
  std::vector<uint32_t> denials;            // the refused requests of the range (in History::denials), in time order
  std::vector<Refusal::Free> denials_free;  // whether a license was free at each
  std::vector<std::pair<int64_t, int64_t>> up;  // the times the server ran in the range, [begin, end), in order
};

// The seconds of `up` within [begin, end); `at` (an index into `up`) is
// moved on past the runs that end before `begin`, for calls in time order.
int64_t UpWithin(const std::vector<std::pair<int64_t, int64_t>> &up, int64_t begin, int64_t end, size_t &at);

// The uses at once over `up_seconds` from the seconds spent at each count
// above zero (`at_level[n]`, n >= 1); the time not covered is at zero.
void Distribution(const std::vector<int64_t> &at_level, int64_t up_seconds, SoftwareFigures &figures);

// The licensed count of each name; 0 for none.
std::vector<int> LicensedByName(const NamePool &names, const SummaryOptions &options);

}  // namespace kiv::summary::detail
