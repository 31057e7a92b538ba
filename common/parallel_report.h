// Reading a long log and writing its report on several threads, with the
// same result as on one. Reading: the log is taken in blocks of a fixed
// size, by the workers themselves from a regular file, else by one reading
// thread; workers index the markers of each block's whole lines and cut
// them out, which depends on nothing but the line; the caller's reader
// then reads the cut-out lines in order, which is the only part that
// depends on what came before, and the parts of lines at a block's two
// ends (a line longer than a block has no whole line) from their bytes.
// Here, below both programs, so that kiv_report and the Unix manager
// can share it.
#pragma once

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <sched.h>
#endif

#include "log_markers.h"
#include "padded_bytes.h"

namespace kiv {

// How much work runs at once, and in what portions.
struct Parallelism {
  size_t workers = 4;              // threads that cut out lines or make texts
  size_t block_bytes = 1 << 18;    // bytes read at a time: handing a block on costs little beside it
  size_t range_records = 1 << 12;  // records whose texts one worker makes at a time

  // What suits this machine: a worker per processor the program may run
  // on (fewer when it is pinned to some), up to twelve: past that the one
  // thread that reads the cut-out lines in order is the bottleneck, and
  // each more worker costs memory.
  static Parallelism ForThisMachine() {
    Parallelism shape;
    size_t processors = std::thread::hardware_concurrency();
#if defined(__linux__)
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) processors = static_cast<size_t>(CPU_COUNT(&allowed));
#endif
    shape.workers = std::clamp<size_t>(processors, 1, 12);
    return shape;
  }
};

// Reads the open stream `file` from where it stands to its end into
// `reader` (a unixlog or winlog LogReader, or the summary's reader; call its
// Finish afterwards). A regular file is read at its places, not through the
// stream, so the stream's position is left as it was. Returns false with
// the system's reason in `error` when a read fails.
template <typename Reader, typename ParsedBlock>
bool ReadStreamInParallel(std::FILE *file, Reader &reader, std::string &error,
                          const Parallelism &shape = Parallelism::ForThisMachine());

template <typename Reader, typename ParsedBlock>
bool ReadStreamInParallel(std::FILE *file, Reader &reader, std::string &error, const Parallelism &shape) {
  const size_t kBlock = std::max<size_t>(shape.block_bytes, 1);
  enum class State { kFree, kRead, kParsing, kParsed };
  struct Slot {
    explicit Slot(size_t block) : buffer(block) {}
    // The block, and before it the byte that came before it in the log.
    PaddedBuffer buffer;
    size_t size = 0;
    bool last = false;  // the log ends in this block, or a read failed here
    int error = 0;      // why the read failed
    // The block's whole lines: before them the end of a line begun in an
    // earlier block, after them the start of one that goes on.
    size_t lines_begin = 0, lines_end = 0;
    ParsedBlock parsed;
    State state = State::kFree;
  };
  // A regular file is read by the workers, each block from its own place
  // in the file (from where the stream stands), so that copying the file
  // out of the system's cache is shared too; any other stream by one
  // thread, in order.
  int fd = fileno(file);
  off_t base = 0;
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || (base = ftello(file)) < 0) fd = -1;
  const bool by_position = fd >= 0;

  const size_t workers = std::max<size_t>(shape.workers, 1);
  std::vector<Slot> slots;
  // Blocks in flight: enough that a worker slow on one block does not
  // hold up the others.
  const size_t slot_count = 2 * workers + 2;
  slots.reserve(slot_count);
  for (size_t k = 0; k < slot_count; ++k) slots.emplace_back(kBlock);
  std::mutex mutex;
  // One condition each for a free slot (the feeder, or the workers when
  // they read), a block read (the workers) and a block parsed (the caller),
  // so that each change wakes only a thread that waits for it.
  std::condition_variable slot_free, block_read, block_parsed;
  size_t next_to_parse = 0;
  bool ended = false;  // the last block is taken
  bool stop = false;
  std::exception_ptr failure;  // thrown by a worker

  // Block k at its place in the file; short at the file's end.
  auto read_at = [&](size_t k, Slot &slot) {
    char *into = &slot.buffer.ByteBefore();
    size_t want = kBlock + 1;
    off_t from = base + static_cast<off_t>(k * kBlock) - 1;
    if (k == 0) {
      *into++ = '\n';
      want = kBlock;
      from = base;
    }
    size_t got = 0;
    int failed = 0;
    while (got < want) {
      const ssize_t part = pread(fd, into + got, want - got, from + static_cast<off_t>(got));
      if (part > 0) {
        got += static_cast<size_t>(part);
      } else if (part == 0) {
        break;
      } else if (errno != EINTR) {
        failed = errno != 0 ? errno : EIO;
        break;
      }
    }
    if (k > 0) got = got > 0 ? got - 1 : 0;  // the byte before the block
    slot.size = got;
    slot.error = failed;
    slot.last = got < kBlock || failed != 0;
  };
  auto find_lines = [](Slot &slot) {
    const char *data = slot.buffer.Data();
    size_t begin = 0;
    if (slot.buffer.ByteBefore() != '\n') {
      const void *feed = slot.size > 0 ? std::memchr(data, '\n', slot.size) : nullptr;
      begin = feed != nullptr ? static_cast<size_t>(static_cast<const char *>(feed) - data) + 1 : slot.size;
    }
    size_t end = slot.size;
    while (end > begin && data[end - 1] != '\n') --end;
    slot.lines_begin = begin;
    slot.lines_end = end;
  };

  std::thread feeder;
  if (!by_position) {
    feeder = std::thread([&] {
      char before = '\n';
      for (size_t k = 0;; ++k) {
        Slot &slot = slots[k % slots.size()];
        {
          std::unique_lock<std::mutex> lock(mutex);
          slot_free.wait(lock, [&] { return slot.state == State::kFree || stop; });
          if (stop) return;
        }
        slot.buffer.ByteBefore() = before;
        const size_t got = std::fread(slot.buffer.Data(), 1, kBlock, file);
        slot.error = std::ferror(file) ? (errno != 0 ? errno : EIO) : 0;
        slot.size = got;
        slot.last = got < kBlock;
        if (got > 0) before = slot.buffer.Data()[got - 1];
        std::lock_guard<std::mutex> lock(mutex);
        slot.state = State::kRead;
        block_read.notify_one();
        if (slot.last) return;
      }
    });
  }

  std::vector<std::thread> pool;
  for (size_t w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      MarkerIndex index;  // room for the index of the block this worker cuts out
      for (;;) {
        size_t k;
        {
          std::unique_lock<std::mutex> lock(mutex);
          const State ready = by_position ? State::kFree : State::kRead;
          std::condition_variable &wake = by_position ? slot_free : block_read;
          wake.wait(lock, [&] { return stop || ended || slots[next_to_parse % slots.size()].state == ready; });
          if (stop || ended) return;
          k = next_to_parse++;
          slots[k % slots.size()].state = State::kParsing;
          if (slots[next_to_parse % slots.size()].state == ready) wake.notify_one();
        }
        Slot &slot = slots[k % slots.size()];
        if (by_position) read_at(k, slot);
        std::exception_ptr thrown;
        try {
          find_lines(slot);
          if (slot.lines_end > slot.lines_begin) {
            Reader::ParseBlock(slot.buffer.Lines(slot.lines_begin, slot.lines_end, false), index, slot.parsed);
          }
        } catch (...) {
          thrown = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex);
        slot.state = State::kParsed;
        if (thrown && !failure) failure = thrown;
        if (slot.last) ended = true;
        block_parsed.notify_one();
        if (slot.last) (by_position ? slot_free : block_read).notify_all();
      }
    });
  }

  auto join = [&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
      slot_free.notify_all();
      block_read.notify_all();
    }
    if (feeder.joinable()) feeder.join();
    for (std::thread &worker : pool) worker.join();
  };
  // What the reader throws (a report past its bounds, memory running out)
  // ends the reading; the threads are stopped before it passes on.
  int read_error = 0;
  try {
    for (size_t k = 0;; ++k) {
      Slot &slot = slots[k % slots.size()];
      {
        std::unique_lock<std::mutex> lock(mutex);
        block_parsed.wait(lock, [&] { return slot.state == State::kParsed; });
        if (failure) std::rethrow_exception(failure);
      }
      if (slot.lines_begin > 0) reader.FeedPadded(slot.buffer.Bytes(0, slot.lines_begin));
      if (slot.lines_end > slot.lines_begin) reader.ReadParsed(slot.parsed);
      if (slot.size > slot.lines_end) reader.FeedPadded(slot.buffer.Bytes(slot.lines_end, slot.size));
      if (slot.last) {
        read_error = slot.error;
        break;
      }
      std::lock_guard<std::mutex> lock(mutex);
      slot.state = State::kFree;
      slot_free.notify_one();
    }
  } catch (...) {
    join();
    throw;
  }
  join();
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
  size_t claimed = 0;                   // ranges taken by a worker
  size_t written_up = 0;                // ranges written
  std::exception_ptr failure;           // thrown by a worker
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
