#include "log_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace kiv {
namespace {

struct FileCloser {
  void operator()(std::FILE *file) const { std::fclose(file); }
};

constexpr size_t kBlockSize = 1 << 20;

}  // namespace

bool ReadFileBlocks(const std::string &path, const std::function<void(const PaddedBytes &)> &sink, std::string &error) {
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    error = errno != 0 ? std::strerror(errno) : "cannot be opened";
    return false;
  }
  PaddedBuffer block(kBlockSize);
  for (;;) {
    const size_t got = std::fread(block.Data(), 1, kBlockSize, file.get());
    if (got > 0) sink(block.Bytes(0, got));
    if (got < kBlockSize) break;
  }
  if (std::ferror(file.get())) {
    error = errno != 0 ? std::strerror(errno) : "read error";
    return false;
  }
  return true;
}

}  // namespace kiv
