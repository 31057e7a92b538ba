// Reading a long log and writing its report on several threads, with the
// same result as on one. Reading: a reading thread takes the file in
// blocks that begin at the start of a line and end after a line feed;
// workers index each block's markers and cut out its lines, which depends
// on nothing but the line;
// the caller's reader then reads the cut-out lines in order, which is the
// only part that depends on what came before. A block that cannot be cut
// at a line feed (a line longer than a block) is read by the caller's
// reader from its bytes. The manager reads on its one thread; kiv_report,
// which may read very long logs, uses this.
#pragma once

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "log_file.h"
#include "log_markers.h"

namespace kiv {

// How much work runs at once, and in what portions.
struct Parallelism {
  size_t workers = 4;               // threads that cut out lines or make texts
  size_t block_bytes = 1 << 18;     // bytes read at a time: handing a block on costs little beside it
  size_t range_records = 1 << 12;   // records whose texts one worker makes at a time

  // What suits this machine: a worker per processor the program may run
  // on (fewer when it is pinned to some), up to eight: past that the one
  // thread that reads the cut-out lines in order is the bottleneck, and
  // each more worker costs memory.
  static Parallelism ForThisMachine() {
    Parallelism shape;
    size_t processors = std::thread::hardware_concurrency();
#if defined(__linux__)
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) processors = static_cast<size_t>(CPU_COUNT(&allowed));
#endif
    shape.workers = std::clamp<size_t>(processors, 1, 8);
    return shape;
  }
};

// Reads the open stream `file` to its end into `reader` (a unixlog or
// winlog LogReader; call its Finish afterwards). Returns false with the
// system's reason in `error` when a read fails.
template <typename Reader, typename ParsedBlock>
bool ReadStreamInParallel(std::FILE *file, Reader &reader, std::string &error,
                          const Parallelism &shape = Parallelism::ForThisMachine());

// Reads the file at `path` into `reader`, as ReadStreamInParallel. Returns
// false with the system's reason in `error` when the file cannot be opened
// or read.
template <typename Reader, typename ParsedBlock>
bool ReadInParallel(const std::string &path, Reader &reader, std::string &error,
                    const Parallelism &shape = Parallelism::ForThisMachine()) {
  struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
  };
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    error = errno != 0 ? std::strerror(errno) : "cannot be opened";
    return false;
  }
  return ReadStreamInParallel<Reader, ParsedBlock>(file.get(), reader, error, shape);
}

template <typename Reader, typename ParsedBlock>
bool ReadStreamInParallel(std::FILE *file, Reader &reader, std::string &error, const Parallelism &shape) {
  const size_t kBlock = std::max<size_t>(shape.block_bytes, 1);
  static_assert(kBlockPadding >= kMarkerPadding, "blocks must be padded for the marker index");
  enum class State { kFree, kRead, kParsing, kParsed };
  struct Slot {
    explicit Slot(size_t block) : bytes(new char[block + kBlockPadding]()) {}
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
    bool whole_lines = false;  // begins at a line start, ends after a line feed or the log
    bool last = false;
    ParsedBlock parsed;
    State state = State::kFree;
  };
  const size_t workers = std::max<size_t>(shape.workers, 1);
  std::vector<Slot> slots;
  // Blocks in flight: enough that a worker slow on one block does not
  // hold up the others.
  const size_t slot_count = 2 * workers + 2;
  slots.reserve(slot_count);
  for (size_t k = 0; k < slot_count; ++k) slots.emplace_back(kBlock);
  std::mutex mutex;
  // One condition each for the feeder, the workers and the caller, so that
  // each change wakes only a thread that waits for it.
  std::condition_variable slot_free, block_read, block_parsed;
  size_t next_to_parse = 0;
  bool stop = false;
  int read_error = 0;
  std::exception_ptr failure;  // thrown by a worker

  std::thread feeder([&] {
    std::vector<char> tail;  // the part of the last block after its last line feed
    bool at_line_start = true;
    for (size_t k = 0;; ++k) {
      Slot &slot = slots[k % slots.size()];
      {
        std::unique_lock<std::mutex> lock(mutex);
        slot_free.wait(lock, [&] { return slot.state == State::kFree || stop; });
        if (stop) return;
      }
      if (!tail.empty()) std::memcpy(slot.bytes.get(), tail.data(), tail.size());
      const size_t got = std::fread(slot.bytes.get() + tail.size(), 1, kBlock - tail.size(), file);
      const int failure = std::ferror(file) ? (errno != 0 ? errno : EIO) : 0;
      const size_t size = tail.size() + got;
      const bool end = got < kBlock - tail.size();
      const char *data = slot.bytes.get();
      size_t keep = size;
      if (!end) {
        size_t feed = size;
        while (feed > 0 && data[feed - 1] != '\n') --feed;
        if (feed > 0) keep = feed;
      }
      const bool ends_at_feed = keep > 0 && data[keep - 1] == '\n';
      slot.whole_lines = at_line_start && (ends_at_feed || end);
      tail.assign(data + keep, data + size);
      at_line_start = ends_at_feed;
      slot.size = keep;
      slot.last = end;
      std::lock_guard<std::mutex> lock(mutex);
      if (failure != 0) read_error = failure;
      slot.state = State::kRead;
      block_read.notify_one();
      if (end) return;
    }
  });

  std::vector<std::thread> pool;
  for (size_t w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      MarkerIndex index;  // of the block this worker cuts out
      for (;;) {
        size_t k;
        {
          std::unique_lock<std::mutex> lock(mutex);
          block_read.wait(lock, [&] { return stop || slots[next_to_parse % slots.size()].state == State::kRead; });
          if (stop) return;
          k = next_to_parse++;
          slots[k % slots.size()].state = State::kParsing;
          if (slots[next_to_parse % slots.size()].state == State::kRead) block_read.notify_one();
        }
        Slot &slot = slots[k % slots.size()];
        std::exception_ptr thrown;
        try {
          if (slot.whole_lines) {
            index.Build(slot.bytes.get(), slot.size);
            Reader::ParseBlock(std::string_view(slot.bytes.get(), slot.size), index, slot.parsed);
          }
        } catch (...) {
          thrown = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex);
        slot.state = State::kParsed;
        if (thrown && !failure) failure = thrown;
        block_parsed.notify_one();
      }
    });
  }

  // What the reader throws (a report past its bounds, memory running out)
  // ends the reading; the threads are stopped before it passes on.
  try {
    for (size_t k = 0;; ++k) {
      Slot &slot = slots[k % slots.size()];
      {
        std::unique_lock<std::mutex> lock(mutex);
        block_parsed.wait(lock, [&] { return slot.state == State::kParsed; });
        if (failure) std::rethrow_exception(failure);
      }
      if (slot.whole_lines) {
        reader.ReadParsed(slot.parsed);
      } else {
        reader.FeedPadded(std::string_view(slot.bytes.get(), slot.size));
      }
      const bool last = slot.last;
      {
        std::lock_guard<std::mutex> lock(mutex);
        slot.state = State::kFree;
        if (last) stop = true;
        slot_free.notify_one();
        if (last) block_read.notify_all();
      }
      if (last) break;
    }
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
      slot_free.notify_all();
      block_read.notify_all();
    }
    feeder.join();
    for (std::thread &worker : pool) worker.join();
    throw;
  }
  feeder.join();
  for (std::thread &worker : pool) worker.join();
  if (read_error != 0) {
    error = std::strerror(read_error);
    return false;
  }
  return true;
}

// Writes `count` records in order to `out`, the text of records
// [begin, end) made by `format(begin, end, text)` (appending to `text`).
// Workers take consecutive ranges as they become free and a range's text
// is written as soon as those before it are; at most two ranges a worker
// wait to be written. Returns false when a write failed.
template <typename Format>
bool WriteInParallel(size_t count, const Format &format, std::FILE *out,
                     const Parallelism &shape = Parallelism::ForThisMachine()) {
  const size_t range = std::max<size_t>(shape.range_records, 1);
  const size_t ranges = count / range + (count % range != 0);
  const size_t workers = std::min(std::max<size_t>(shape.workers, 1), ranges);
  bool written = true;
  auto write = [&](const std::string &text) {
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), out) != text.size()) written = false;
  };
  if (workers <= 1) {
    std::string text;
    for (size_t k = 0; k < ranges; ++k) {
      text.clear();
      format(k * range, std::min(count, (k + 1) * range), text);
      write(text);
    }
    return written && std::fflush(out) == 0 && !std::ferror(out);
  }

  struct Slot {
    std::string text;
    bool ready = false;
  };
  std::vector<Slot> slots(2 * workers);
  std::mutex mutex;
  std::condition_variable room, ready;  // for the workers, for the caller
  size_t claimed = 0;     // ranges taken by a worker
  size_t written_up = 0;  // ranges written
  std::exception_ptr failure;  // thrown by a worker
  std::vector<std::thread> pool;
  for (size_t w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      for (;;) {
        size_t k;
        {
          std::unique_lock<std::mutex> lock(mutex);
          room.wait(lock, [&] { return claimed >= ranges || claimed < written_up + slots.size(); });
          if (claimed >= ranges) return;
          k = claimed++;
        }
        Slot &slot = slots[k % slots.size()];
        std::exception_ptr thrown;
        try {
          slot.text.clear();
          format(k * range, std::min(count, (k + 1) * range), slot.text);
        } catch (...) {
          thrown = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex);
        slot.ready = true;
        if (thrown && !failure) failure = thrown;
        ready.notify_one();
      }
    });
  }
  for (size_t k = 0; k < ranges; ++k) {
    Slot &slot = slots[k % slots.size()];
    {
      std::unique_lock<std::mutex> lock(mutex);
      ready.wait(lock, [&] { return slot.ready || failure; });
      if (failure) break;
    }
    write(slot.text);
    std::lock_guard<std::mutex> lock(mutex);
    slot.ready = false;
    written_up = k + 1;
    room.notify_one();
  }
  {
    // After a failure, workers still waiting for room take no more ranges.
    std::lock_guard<std::mutex> lock(mutex);
    if (failure) claimed = ranges;
    room.notify_all();
  }
  for (std::thread &worker : pool) worker.join();
  if (failure) std::rethrow_exception(failure);
  return written && std::fflush(out) == 0 && !std::ferror(out);
}

}  // namespace kiv
