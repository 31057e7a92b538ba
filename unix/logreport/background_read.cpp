#include "background_read.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <system_error>

namespace kiv::unixlog {
namespace {

struct Cancelled {};

// How much lower the reading's priority is than its starter's, in nice
// steps.
constexpr int kYield = 10;

// The report's reader, which ends the reading by throwing once it is
// cancelled: the parallel reader then stops its threads and passes the
// throw on. Checked at each block, so a cancel takes effect within one.
class CancellableReader {
 public:
  CancellableReader(LogReader &reader, const std::atomic<bool> &cancelled) : reader_(reader), cancelled_(cancelled) {}

  static void ParseBlock(const WholeLines &lines, MarkerIndex &index, ParsedBlock &block) {
    LogReader::ParseBlock(lines, index, block);
  }
  void FeedPadded(const PaddedBytes &bytes) {
    StopIfCancelled();
    reader_.FeedPadded(bytes);
  }
  void ReadParsed(const ParsedBlock &block) {
    StopIfCancelled();
    reader_.ReadParsed(block);
  }

 private:
  void StopIfCancelled() const {
    if (cancelled_.load(std::memory_order_relaxed)) throw Cancelled{};
  }

  LogReader &reader_;
  const std::atomic<bool> &cancelled_;
};

}  // namespace

LogFile OpenRegularLog(const std::string &path, std::string &error) {
  errno = 0;
  const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = errno != 0 ? std::strerror(errno) : "cannot be opened";
    return nullptr;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    error = "not a regular file";
    return nullptr;
  }
  LogFile log(fdopen(fd, "rb"));
  if (!log) {
    error = std::strerror(errno);
    close(fd);
  }
  return log;
}

BackgroundRead::BackgroundRead(LogFile log, const Parallelism &shape) : log_(std::move(log)) {
  if (pipe2(done_, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  try {
    thread_ = std::thread([this, shape] { Run(shape); });
  } catch (...) {
    close(done_[0]);
    close(done_[1]);
    throw;
  }
}

BackgroundRead::~BackgroundRead() {
  Cancel();
  if (thread_.joinable()) thread_.join();
  close(done_[0]);
  close(done_[1]);
}

BackgroundRead::Outcome BackgroundRead::Take() {
  if (thread_.joinable()) thread_.join();
  return std::move(outcome_);
}

void BackgroundRead::Run(const Parallelism &shape) {
  // Memory freed in the process goes back to the system before the
  // reading and after it, here rather than on the caller's thread, which
  // has a window to keep answering: this thread and the parallel reader's
  // take theirs from heaps of their own, which would not reuse what the
  // caller freed (the rows of the report before, say), nor the caller what
  // they freed.
  malloc_trim(0);
  // The reading yields to the thread that started it (and to the rest of
  // the machine, the X server among them): on a machine of few cores the
  // window then still answers at once. The parallel reader's threads are
  // started from this one and run at its priority.
  errno = 0;
  const int priority = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  if (errno == 0) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), std::min(priority + kYield, 19));
  try {
    LogReader reader;
    struct stat info;
    if (fstat(fileno(log_.get()), &info) == 0) reader.ExpectBytes(static_cast<uint64_t>(info.st_size));
    CancellableReader cancellable(reader, cancelled_);
    std::string error;
    if (ReadStreamInParallel<CancellableReader, ParsedBlock>(log_.get(), cancellable, error, shape)) {
      outcome_.report = std::make_unique<UsageReport>(reader.Finish());
    } else {
      outcome_.error = error;
    }
  } catch (const Cancelled &) {
    outcome_.cancelled = true;
  } catch (const std::bad_alloc &) {
    outcome_.failure = "out of memory";
  } catch (const std::exception &failure) {
    outcome_.failure = failure.what();
  }
  if (cancelled_.load(std::memory_order_relaxed)) {
    outcome_.report.reset();
    outcome_.cancelled = true;
  }
  log_.reset();
  malloc_trim(0);
  const char done = 1;
  while (write(done_[1], &done, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace kiv::unixlog
