/*
 * Opens a log by path or takes standard input, and compares two open logs. Open records the
 * stream, whether to close it, and one fstat, from which size and kind are later answered. Moving
 * hands the stream on, so one object closes it.
 */
#include "log_input.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace kiv {

// The member initializers have already run, so the assignment finds no stream to close.
LogInput::LogInput(LogInput &&other) noexcept { *this = std::move(other); }

LogInput &LogInput::operator=(LogInput &&other) noexcept {
  if (this != &other) {
    if (owned_ && stream_ != nullptr) std::fclose(stream_);
    stream_ = std::exchange(other.stream_, nullptr);
    owned_ = std::exchange(other.owned_, false);
    known_ = std::exchange(other.known_, false);
    status_ = other.status_;
    shown_ = std::move(other.shown_);
  }
  return *this;
}

LogInput::~LogInput() {
  if (owned_ && stream_ != nullptr) std::fclose(stream_);
}

bool LogInput::Open(const std::string &name, std::string &error) {
  *this = LogInput();
  if (name == "-") {
    shown_ = "standard input";
    stream_ = stdin;
  } else {
    shown_ = name;
    // C does not require fopen to set errno, so a stale value must not pass for the reason.
    errno = 0;
    stream_ = std::fopen(name.c_str(), "rb");
    if (stream_ == nullptr) {
      error = errno != 0 ? std::strerror(errno) : "cannot be opened";
      return false;
    }
    owned_ = true;
  }
  const int fd = fileno(stream_);
  // A failed fstat does not fail Open: the log then counts as not regular, with size 0.
  known_ = fd >= 0 && fstat(fd, &status_) == 0;
  return true;
}

bool LogInput::SameBytesAs(const LogInput &other) const {
  if (!IsRegular() || !other.IsRegular()) return false;
  const int fd = fileno(stream_), other_fd = fileno(other.stream_);
  const off_t base = ftello(stream_), other_base = ftello(other.stream_);
  // Only the rest counts: 100 bytes standing at 40 can equal a file of 60 at its start.
  if (base < 0 || other_base < 0 || status_.st_size - base != other.status_.st_size - other_base) return false;
  constexpr size_t kChunk = 1 << 20;
  const std::unique_ptr<char[]> mine(new char[kChunk]), theirs(new char[kChunk]);
  for (off_t at = 0; at < status_.st_size - base;) {
    const ssize_t got = pread(fd, mine.get(), kChunk, base + at);
    if (got <= 0) return false;
    // pread may return less than asked, so this repeats until both chunks are equally long.
    for (ssize_t read = 0; read < got;) {
      const ssize_t part =
          pread(other_fd, theirs.get() + read, static_cast<size_t>(got - read), other_base + at + read);
      if (part <= 0) return false;
      read += part;
    }
    if (std::memcmp(mine.get(), theirs.get(), static_cast<size_t>(got)) != 0) return false;
    at += got;
  }
  return true;
}

}  // namespace kiv
