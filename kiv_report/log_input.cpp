#include "log_input.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace kiv {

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
    errno = 0;
    stream_ = std::fopen(name.c_str(), "rb");
    if (stream_ == nullptr) {
      error = errno != 0 ? std::strerror(errno) : "cannot be opened";
      return false;
    }
    owned_ = true;
  }
  const int fd = fileno(stream_);
  known_ = fd >= 0 && fstat(fd, &status_) == 0;
  return true;
}

}  // namespace kiv
