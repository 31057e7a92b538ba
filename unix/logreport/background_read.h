// Reading a server log into the Unix manager's usage report on a thread of
// its own (which reads with the parallel reader's threads), so that the
// thread that started it, the manager's event loop, goes on. The reading
// tells of its end through a descriptor that becomes readable, for the
// event loop to watch. Nothing here includes X or Motif.
#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "parallel_report.h"
#include "unix_log.h"

namespace kiv::unixlog {

// A log opened for reading: a regular file only, opened without waiting
// (a pipe without a writer or a device could block for ever or never
// end). Empty, with the system's reason (or "not a regular file") in
// `error`, when the path names no regular file that can be read.
struct FileCloser {
  void operator()(std::FILE *file) const { std::fclose(file); }
};
using LogFile = std::unique_ptr<std::FILE, FileCloser>;
LogFile OpenRegularLog(const std::string &path, std::string &error);

class BackgroundRead {
 public:
  // How a reading ended.
  struct Outcome {
    std::unique_ptr<UsageReport> report;  // the whole log's report, when read
    std::string error;                    // the system's reason when a read failed
    std::string failure;                  // what else ended the reading (memory, a report past its bounds)
    bool cancelled = false;
  };

  // Starts reading `log` (from its start) into a report.
  explicit BackgroundRead(LogFile log, const Parallelism &shape = Parallelism::ForThisMachine());
  // Cancels the reading and waits for its thread.
  ~BackgroundRead();
  BackgroundRead(const BackgroundRead &) = delete;
  BackgroundRead &operator=(const BackgroundRead &) = delete;

  // Readable once the reading has ended (for good, cancelled or not).
  int DoneDescriptor() const { return done_[0]; }
  // Asks the reading to end soon, at the next block; its outcome is then
  // "cancelled". Returns at once.
  void Cancel() { cancelled_.store(true, std::memory_order_relaxed); }
  // The outcome; waits for the reading to end (at once once the done
  // descriptor is readable). Call once.
  Outcome Take();

 private:
  void Run(const Parallelism &shape);

  LogFile log_;
  std::atomic<bool> cancelled_{false};
  int done_[2] = {-1, -1};
  Outcome outcome_;
  std::thread thread_;
};

}  // namespace kiv::unixlog
