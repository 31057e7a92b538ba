#include "file_save.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace kiv::unix {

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

// The names of `fd`'s extended attributes, each ended by a zero byte; false
// when they cannot be listed. A file system without them has none.
bool AttributeNames(int fd, std::vector<char> &names) {
  for (;;) {
    const ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0) {
      names.clear();
      return errno == ENOTSUP;
    }
    names.resize(static_cast<std::size_t>(size));
    if (size == 0) return true;
    const ssize_t got = flistxattr(fd, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;  // grown meanwhile: again
  }
}

bool AttributeValue(int fd, const char *name, std::vector<char> &value) {
  for (;;) {
    const ssize_t size = fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<std::size_t>(size));
    if (size == 0) return true;
    const ssize_t got = fgetxattr(fd, name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
}

// Gives `to` exactly the extended attributes of `from`: its POSIX ACL
// (which Linux keeps as the attribute system.posix_acl_access) and every
// other attribute, and none that `to` got elsewhere (an ACL inherited from
// the folder's default ACL). False when one cannot be given or taken away
// (a security label the user may not set, say): the file is then written
// in place, which keeps them all.
bool CopyAttributes(int from, int to) {
  std::vector<char> wanted, present, value, current;
  if (!AttributeNames(from, wanted) || !AttributeNames(to, present)) return false;
  auto listed = [](const std::vector<char> &names, const char *name) {
    for (std::size_t at = 0; at < names.size(); at += std::strlen(&names[at]) + 1)
      if (std::strcmp(&names[at], name) == 0) return true;
    return false;
  };
  for (std::size_t at = 0; at < present.size(); at += std::strlen(&present[at]) + 1) {
    const char *name = &present[at];
    if (!listed(wanted, name) && fremovexattr(to, name) != 0) return false;
  }
  for (std::size_t at = 0; at < wanted.size(); at += std::strlen(&wanted[at]) + 1) {
    const char *name = &wanted[at];
    if (!AttributeValue(from, name, value)) return false;
    if (listed(present, name) && AttributeValue(to, name, current) && current == value) continue;
    if (fsetxattr(to, name, value.data(), value.size(), 0) != 0) return false;
  }
  return true;
}

enum class Replaced { kYes, kWriteFailed, kNotPossible };

// Writes a new file beside `target` and renames it over the target. When
// the target exists (`owner` is its status, `existing` open on it), the new
// file gets its owner, group, mode and extended attributes (its ACL
// among them).
Replaced ReplaceBeside(const std::string &target, const struct stat *owner, int existing,
                       const std::function<bool(std::FILE *)> &write, const FileSaveOptions &options,
                       std::string &error) {
  std::string temporary = target + options.temporary_suffix;
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    error = Reason(errno);
    return Replaced::kNotPossible;
  }
  // The owner first: a change of owner clears the set-id bits of the mode.
  const bool same_identity = owner == nullptr
                                 ? fchmod(fd, NewFileMode()) == 0
                                 : fchown(fd, owner->st_uid, owner->st_gid) == 0 &&
                                       fchmod(fd, owner->st_mode & 07777) == 0 && CopyAttributes(existing, fd);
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
    switch (ReplaceBeside(target, nullptr, -1, write, options, error)) {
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
    switch (ReplaceBeside(target, &opened, fd, write, options, error)) {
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

}  // namespace kiv::unix
