// A log that kiv_report reads: a file opened by its path, or standard input
// for "-", read from descriptor 0 as it is (a pipe, a socket, a terminal or
// a redirected file), never reopened by a name.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace kiv {

class LogInput {
 public:
  LogInput() = default;
  LogInput(const LogInput &) = delete;
  LogInput &operator=(const LogInput &) = delete;
  LogInput(LogInput &&other) noexcept;
  LogInput &operator=(LogInput &&other) noexcept;
  ~LogInput();

  // Opens the log `name` ("-": standard input). False with the system's
  // reason in `error` when it cannot be opened.
  bool Open(const std::string &name, std::string &error);

  std::FILE *Stream() const { return stream_; }
  // How messages name the log: its path, or "standard input".
  const std::string &Shown() const { return shown_; }
  // What the system says of the open log; its size counts for a regular
  // file only.
  bool IsRegular() const { return known_ && S_ISREG(status_.st_mode); }
  uint64_t Size() const { return IsRegular() ? static_cast<uint64_t>(status_.st_size) : 0; }
  // Whether both are the same file of the system (device and inode).
  bool SameFileAs(const LogInput &other) const {
    return known_ && other.known_ && status_.st_dev == other.status_.st_dev && status_.st_ino == other.status_.st_ino;
  }
  // Whether both are regular files that hold the same bytes from where
  // their streams stand (read with pread: the streams do not move).
  bool SameBytesAs(const LogInput &other) const;

 private:
  std::FILE *stream_ = nullptr;
  bool owned_ = false;  // the stream is ours to close (not standard input)
  bool known_ = false;  // status_ holds the log's fstat
  struct stat status_ {};
  std::string shown_;
};

}  // namespace kiv
