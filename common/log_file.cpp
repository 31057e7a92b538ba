#include "log_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kiv {
namespace {

struct FileCloser {
  void operator()(std::FILE *file) const { std::fclose(file); }
};

constexpr size_t kBlockSize = 1 << 20;

}  // namespace

bool ReadFileBlocks(const std::string &path, const std::function<void(std::string_view)> &sink, std::string &error) {
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    error = errno != 0 ? std::strerror(errno) : "cannot be opened";
    return false;
  }
  std::unique_ptr<char[]> block(new char[kBlockSize + kBlockPadding]());
  for (;;) {
    const size_t got = std::fread(block.get(), 1, kBlockSize, file.get());
    if (got > 0) sink(std::string_view(block.get(), got));
    if (got < kBlockSize) break;
  }
  if (std::ferror(file.get())) {
    error = errno != 0 ? std::strerror(errno) : "read error";
    return false;
  }
  return true;
}

bool ReadRegularFileBlocks(const std::string &path, const std::function<void(std::string_view)> &sink,
                           std::string &error) {
#ifdef _WIN32
  return ReadFileBlocks(path, sink, error);
#else
  errno = 0;
  // O_NONBLOCK: opening a pipe without a writer must not wait for one.
  int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = errno != 0 ? std::strerror(errno) : "cannot be opened";
    return false;
  }
  const std::unique_ptr<int, void (*)(int *)> closer(&fd, [](int *open_fd) { close(*open_fd); });
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = "not a regular file";
    return false;
  }
  std::unique_ptr<char[]> block(new char[kBlockSize + kBlockPadding]());
  for (;;) {
    const ssize_t got = read(fd, block.get(), kBlockSize);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = std::strerror(errno);
      return false;
    }
    if (got == 0) return true;
    sink(std::string_view(block.get(), static_cast<size_t>(got)));
  }
#endif
}

}  // namespace kiv
