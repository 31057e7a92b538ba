// Reading a log on a second thread: while the reading handles one block,
// the next is read from the file and its markers are indexed. The manager
// reads on its one thread; kiv_report, which may read very long logs, uses
// this.
#pragma once

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "log_file.h"
#include "log_markers.h"

namespace kiv {

// Passes the file's blocks, in order, with their marker indexes to `sink`.
// Returns false with the system's reason in `error` when the file cannot be
// opened or a read fails (blocks before the failure may have been passed).
inline bool ReadIndexedBlocks(const std::string &path,
                              const std::function<void(std::string_view, MarkerIndex &)> &sink, std::string &error) {
  struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
  };
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    error = errno != 0 ? std::strerror(errno) : "cannot be opened";
    return false;
  }
  constexpr size_t kBlock = 1 << 20;
  static_assert(kBlockPadding >= kMarkerPadding, "blocks must be padded for the marker index");
  struct Slot {
    std::unique_ptr<char[]> bytes{new char[kBlock + kBlockPadding]()};
    size_t size = 0;
    MarkerIndex index;
    bool full = false;
    bool last = false;
  };
  Slot slots[2];
  std::mutex mutex;
  std::condition_variable changed;
  int read_error = 0;

  std::thread reader([&] {
    for (size_t k = 0;; ++k) {
      Slot &slot = slots[k % 2];
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return !slot.full; });
      }
      slot.size = std::fread(slot.bytes.get(), 1, kBlock, file.get());
      const bool failed = std::ferror(file.get()) != 0;
      const int failure = errno;
      slot.index.Build(slot.bytes.get(), slot.size);
      std::lock_guard<std::mutex> lock(mutex);
      slot.last = slot.size < kBlock;
      if (failed) read_error = failure != 0 ? failure : EIO;
      slot.full = true;
      changed.notify_all();
      if (slot.last) return;
    }
  });
  for (size_t k = 0;; ++k) {
    Slot &slot = slots[k % 2];
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return slot.full; });
    }
    if (slot.size > 0) sink(std::string_view(slot.bytes.get(), slot.size), slot.index);
    const bool last = slot.last;
    {
      std::lock_guard<std::mutex> lock(mutex);
      slot.full = false;
      changed.notify_all();
    }
    if (last) break;
  }
  reader.join();
  if (read_error != 0) {
    error = std::strerror(read_error);
    return false;
  }
  return true;
}

}  // namespace kiv
