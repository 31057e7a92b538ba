#include "file_save.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

std::string Reason(int error) { return error != 0 ? std::strerror(error) : "unknown error"; }

// Everything up to and including the last "/", or "" for a bare name.
std::string DirectoryOf(const std::string &path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file that opening `path` would reach: symbolic links followed, also
// to a name that does not exist yet. A loop is left to the open to report.
std::string FollowLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::vector<char> target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
    const ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return path;
    std::string next(target.data(), static_cast<std::size_t>(n));
    path = next.front() == '/' ? next : DirectoryOf(path) + next;
  }
  return path;
}

mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Writes through `fd`, which it closes; false with `error` set on failure.
bool WriteAndClose(int fd, const std::function<bool(std::FILE *)> &write, bool sync, std::string &error) {
  std::FILE *stream = fdopen(fd, "w");
  if (stream == nullptr) {
    error = Reason(errno);
    close(fd);
    return false;
  }
  errno = 0;
  bool ok = write(stream) && std::fflush(stream) == 0 && !std::ferror(stream);
  int saved = errno;
  if (ok && sync && fsync(fileno(stream)) != 0 && errno != EINVAL && errno != EROFS) {
    ok = false;
    saved = errno;
  }
  if (std::fclose(stream) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok) error = Reason(saved);
  return ok;
}

enum class Replaced { kYes, kWriteFailed, kNotPossible };

// Writes a new file beside `target` and renames it over the target. The new
// file gets `owner`'s owner, group and mode when `owner` is given.
Replaced ReplaceBeside(const std::string &target, const struct stat *owner,
                       const std::function<bool(std::FILE *)> &write, const FileSaveOptions &options,
                       std::string &error) {
  std::string temporary = target + options.temporary_suffix;
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    error = Reason(errno);
    return Replaced::kNotPossible;
  }
  // The owner first: a change of owner clears the set-id bits of the mode.
  const bool same_identity =
      owner == nullptr ? fchmod(fd, NewFileMode()) == 0
                       : fchown(fd, owner->st_uid, owner->st_gid) == 0 && fchmod(fd, owner->st_mode & 07777) == 0;
  if (!same_identity) {
    close(fd);
    unlink(temporary.c_str());
    return Replaced::kNotPossible;
  }
  if (!WriteAndClose(fd, write, true, error)) {
    unlink(temporary.c_str());
    return Replaced::kWriteFailed;
  }
  if (rename(temporary.c_str(), target.c_str()) != 0) {
    error = Reason(errno);
    unlink(temporary.c_str());
    return Replaced::kNotPossible;
  }
  return Replaced::kYes;
}

bool IsStaleTemporary(const std::string &name, const std::string &base, const std::string &fixed,
                      std::size_t unique_length) {
  if (name.size() != base.size() + fixed.size() + unique_length) return false;
  if (name.compare(0, base.size(), base) != 0 || name.compare(base.size(), fixed.size(), fixed) != 0) return false;
  for (std::size_t i = base.size() + fixed.size(); i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (!(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z')) return false;
  }
  return true;
}

// Removes what an interrupted save of `target` left: files named like our
// temporaries, ours, not linked elsewhere and not written to lately (a save
// in progress in another manager keeps its file fresh).
void RemoveStaleTemporaries(const std::string &target, const FileSaveOptions &options) {
  const std::string dir = DirectoryOf(target);
  const std::string base = target.substr(dir.size());
  const std::string &suffix = options.temporary_suffix;
  const std::size_t unique_length = 6;
  if (suffix.size() < unique_length) return;
  const std::string fixed = suffix.substr(0, suffix.size() - unique_length);
  DIR *listing = opendir(dir.empty() ? "." : dir.c_str());
  if (listing == nullptr) return;
  const std::time_t now = std::time(nullptr);
  while (const dirent *entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (!IsStaleTemporary(name, base, fixed, unique_length)) continue;
    const std::string path = dir + name;
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid() || info.st_nlink != 1 ||
        now - info.st_mtime < options.remove_stale_after)
      continue;
    unlink(path.c_str());
  }
  closedir(listing);
}

}  // namespace

bool SaveFile(const std::string &path, const std::function<bool(std::FILE *)> &write, const FileSaveOptions &options,
              std::string &error) {
  const std::string target = FollowLinks(path);
  if (options.remove_stale_after > 0) RemoveStaleTemporaries(target, options);

  struct stat info;
  if (lstat(target.c_str(), &info) != 0) {
    if (errno != ENOENT) {
      error = Reason(errno);
      return false;
    }
    // Absent: created, as the open would, but only once it is whole.
    switch (ReplaceBeside(target, nullptr, write, options, error)) {
      case Replaced::kYes:
        return true;
      case Replaced::kWriteFailed:
        return false;
      case Replaced::kNotPossible:
        break;
    }
    // No temporary name beside it (one too long for the folder, say):
    // created directly, and removed again when it cannot be written whole.
    const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
      error = Reason(errno);
      return false;
    }
    error.clear();
    if (WriteAndClose(fd, write, true, error)) return true;
    unlink(target.c_str());
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    error = Reason(EISDIR);
    return false;
  }
  if (!S_ISREG(info.st_mode) && !options.write_special_files) {
    error = "not a regular file";
    return false;
  }

  // The target's own permission decides, as it would for the plain open. A
  // pipe without a reader is refused at once instead of blocking.
  const int fd = open(target.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = Reason(errno);
    return false;
  }
  struct stat opened;
  if (fstat(fd, &opened) != 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    error = Reason(errno);
    close(fd);
    return false;
  }
  if (!S_ISREG(opened.st_mode)) {
    if (!options.write_special_files) {
      close(fd);
      error = "not a regular file";
      return false;
    }
    return WriteAndClose(fd, write, false, error);
  }

  if (opened.st_nlink == 1) {
    switch (ReplaceBeside(target, &opened, write, options, error)) {
      case Replaced::kYes:
        close(fd);
        return true;
      case Replaced::kWriteFailed:
        close(fd);
        return false;
      case Replaced::kNotPossible:
        break;
    }
  }
  // Replacing would make another file of it: write in place.
  if (ftruncate(fd, 0) != 0) {
    error = Reason(errno);
    close(fd);
    return false;
  }
  error.clear();
  return WriteAndClose(fd, write, true, error);
}
