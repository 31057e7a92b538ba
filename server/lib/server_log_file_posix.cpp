/*
 * Gives the log its file access on POSIX systems. OpenLogFile turns a LogOpenMode into open flags
 * and hands the descriptor to a FileSink, which owns it from then on. InspectPath looks at the
 * name itself, while SameFile follows symbolic links. Failures throw std::runtime_error, except
 * that FileSink::Write returns -1 with a text and SameFile answers false.
 */
#include "server_log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "unique_fd.h"

namespace kiv::server {

namespace {

// Reads errno, so it has to run before another call can overwrite it.
std::string SystemError(const std::string &what) { return what + ": " + std::strerror(errno); }

class FileSink : public LogSink {
 public:
  FileSink(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  long Write(const char *data, std::size_t size, std::string &error) override {
    for (;;) {
      ssize_t written = ::write(fd_.Get(), data, size);
      // A short count goes back as it is, and the callers loop over the rest. A full FIFO opened
      // with O_NONBLOCK ends below as -1.
      if (written >= 0) return static_cast<long>(written);
      if (errno == EINTR) continue;
      error = SystemError("cannot write log file " + path_);
      return -1;
    }
  }

 private:
  UniqueFd fd_;
  std::string path_;
};

}  // namespace

PathInfo InspectPath(const std::string &path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    throw std::runtime_error(SystemError("cannot look at " + path));
  }
  PathInfo result;
  result.modified = info.st_mtime;
  // lstat does not follow links, so a symbolic link becomes other, as devices and FIFOs do.
  result.kind = S_ISREG(info.st_mode)   ? PathKind::regularFile
                : S_ISDIR(info.st_mode) ? PathKind::directory
                                        : PathKind::other;
  return result;
}

bool SameFile(const std::string &first, const std::string &second) {
  struct stat one {
  }, other{};
  // Inode numbers are unique only within one file system, so the device has to match too.
  return ::stat(first.c_str(), &one) == 0 && ::stat(second.c_str(), &other) == 0 && one.st_dev == other.st_dev &&
         one.st_ino == other.st_ino;
}

bool RenameWithoutReplacing(const std::string &from, const std::string &to) {
  // link() refuses an existing target, so nothing is ever replaced.
  if (::link(from.c_str(), to.c_str()) == 0) {
    // Between link and unlink the log has both names, so its content is reachable throughout.
    if (::unlink(from.c_str()) != 0) throw std::runtime_error(SystemError("cannot remove " + from));
    return true;
  }
  if (errno == EEXIST) return false;
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK)
    throw std::runtime_error(SystemError("cannot rename " + from));
  // A file system without hard links: rename, after making sure the name
  // is still free.
  struct stat info {};
  if (::lstat(to.c_str(), &info) == 0) return false;
  if (::rename(from.c_str(), to.c_str()) != 0) throw std::runtime_error(SystemError("cannot rename " + from));
  return true;
}

std::unique_ptr<LogSink> OpenLogFile(const std::string &path, LogOpenMode mode) {
  int flags = O_WRONLY | O_APPEND | O_CLOEXEC;
  // O_EXCL makes the existence check and the creation one step.
  if (mode == LogOpenMode::createNew) flags |= O_CREAT | O_EXCL;
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  if (mode == LogOpenMode::appendOrCreate) flags |= O_CREAT | O_NOFOLLOW;
  // A FIFO must neither block the open nor, once its reader stalls, the
  // server: what it cannot take waits in the log's backlog.
  if (mode == LogOpenMode::appendExisting) flags |= O_NONBLOCK;
  UniqueFd fd(::open(path.c_str(), flags, 0644));
  if (!fd.IsOpen()) {
    // ENXIO is what a non-blocking, write-only open of a FIFO without a reader gives.
    if (mode == LogOpenMode::appendExisting && errno == ENXIO)
      throw std::runtime_error("cannot open log " + path + ": it is a FIFO that nobody reads");
    throw std::runtime_error(
        SystemError((mode == LogOpenMode::createNew ? "cannot create log file " : "cannot open log file ") + path));
  }
  return std::make_unique<FileSink>(std::move(fd), path);
}

}  // namespace kiv::server
