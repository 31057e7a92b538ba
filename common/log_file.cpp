/*
 * Opens the file, reports its size if it is regular, then reads it through one buffer until a read
 * comes up short, and only then tells end of file from failure.
 */
#include "log_file.h"

#include <sys/stat.h>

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

// The size of the open `file` when it is a regular file.
bool RegularFileSize(std::FILE *file, uint64_t &size) {
#ifdef _WIN32
  struct _stat64 status;
  if (_fstat64(_fileno(file), &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) return false;
#else
  struct stat status;
  if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) return false;
#endif
  size = static_cast<uint64_t>(status.st_size);
  return true;
}

}  // namespace

bool ReadFileBlocks(const std::string &path, const std::function<void(uint64_t)> &expect,
                    const std::function<void(const PaddedBytes &)> &sink, std::string &error) {
  // Cleared so that a failed fopen that sets no errno gives the fixed text, not a stale reason.
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    error = errno != 0 ? std::strerror(errno) : "cannot be opened";
    return false;
  }
  uint64_t size = 0;
  if (RegularFileSize(file.get(), size)) expect(size);
  PaddedBuffer block(kBlockSize);
  for (;;) {
    const size_t got = std::fread(block.Data(), 1, kBlockSize, file.get());
    if (got > 0) sink(block.Bytes(0, got));
    // A short count means end of file or an error. A file of exactly 1 MiB needs a second read,
    // which returns 0 and sends nothing to `sink`.
    if (got < kBlockSize) break;
  }
  if (std::ferror(file.get())) {
    error = errno != 0 ? std::strerror(errno) : "read error";
    return false;
  }
  return true;
}

}  // namespace kiv
