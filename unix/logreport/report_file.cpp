#include "report_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kiv::unixlog {
namespace {

std::string Reason(int error) { return error != 0 ? std::strerror(error) : "unknown error"; }

// The file that writing to `path` would change: a symbolic link is
// followed to the file it names.
std::string WrittenFile(const std::string &path) {
  struct stat link_info;
  if (lstat(path.c_str(), &link_info) != 0 || !S_ISLNK(link_info.st_mode)) return path;
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

// A device or a pipe is written to as it is; it cannot be replaced.
bool WriteInPlace(const std::string &path, const std::function<bool(std::FILE *)> &write, std::string &error) {
  errno = 0;
  std::FILE *stream = std::fopen(path.c_str(), "w");
  if (stream == nullptr) {
    error = Reason(errno);
    return false;
  }
  bool written = write(stream) && std::fflush(stream) == 0 && !std::ferror(stream);
  int saved_errno = errno;
  if (std::fclose(stream) != 0 && written) {
    written = false;
    saved_errno = errno;
  }
  if (!written) error = Reason(saved_errno);
  return written;
}

mode_t CreatedFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

bool ReplaceFile(const std::string &path, const std::function<bool(std::FILE *)> &write, std::string &error) {
  const std::string target = WrittenFile(path);
  struct stat info;
  const bool exists = stat(target.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) {
    error = Reason(EISDIR);
    return false;
  }
  if (exists && !S_ISREG(info.st_mode)) return WriteInPlace(target, write, error);
  std::vector<char> temporary(target.begin(), target.end());
  const char suffix[] = ".kivXXXXXX";
  temporary.insert(temporary.end(), suffix, suffix + sizeof suffix);
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    // Without a file beside it (say, in a folder we may not create files
    // in) the target cannot be replaced safely.
    error = Reason(errno);
    return false;
  }
  const std::string temp_path = temporary.data();
  bool written = fchmod(fd, exists ? (info.st_mode & 07777) : CreatedFileMode()) == 0;
  int saved_errno = errno;
  std::FILE *stream = fdopen(fd, "w");
  if (stream == nullptr) {
    saved_errno = errno;
    close(fd);
    written = false;
  } else {
    errno = 0;
    if (written) {
      written = write(stream) && std::fflush(stream) == 0 && !std::ferror(stream);
      if (!written) saved_errno = errno;
    }
    if (std::fclose(stream) != 0 && written) {
      written = false;
      saved_errno = errno;
    }
  }
  if (written && std::rename(temp_path.c_str(), target.c_str()) != 0) {
    written = false;
    saved_errno = errno;
  }
  if (!written) {
    std::remove(temp_path.c_str());
    error = Reason(saved_errno);
  }
  return written;
}

}  // namespace kiv::unixlog
