#include "file_view.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

namespace kiv::unix {

const char kViewOpenFailed[] = "Failed to open file";
const char kViewNoMemory[] = "Cannot alloc enough space for the file content.";
const char kViewReadWarning[] = "Warning: may not have read entire file!\n";

namespace {

// Closes a descriptor when it goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor &) = delete;
  FileDescriptor &operator=(const FileDescriptor &) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int Get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

FileViewContent ReadFileForView(const std::string &path) {
  FileViewContent content;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    content.outcome = FileViewContent::Outcome::kCannotOpen;
    return content;
  }
  FileDescriptor file(open(path.c_str(), O_RDONLY));
  if (file.Get() < 0) {
    content.outcome = FileViewContent::Outcome::kCannotOpen;
    return content;
  }

  // One byte more than the status gave, so that a file that grew shows no
  // more than that; not zero-filled, so a huge file costs only what it fills.
  size_t capacity = static_cast<size_t>(st.st_size) + 1;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[capacity]);
  if (!buffer) {
    content.outcome = FileViewContent::Outcome::kNoMemory;
    return content;
  }
  size_t filled = 0;
  while (filled < capacity) {
    ssize_t got = read(file.Get(), buffer.get() + filled, capacity - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<size_t>(got);
  }
  content.read_nothing = filled == 0;
  try {
    content.text.assign(buffer.get(), strnlen(buffer.get(), filled));
  } catch (const std::bad_alloc &) {
    content.outcome = FileViewContent::Outcome::kNoMemory;
  }
  return content;
}

}  // namespace kiv::unix
