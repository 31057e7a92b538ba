#include "settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>

namespace {

struct FileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

std::optional<std::int32_t> ReadInt(std::FILE *f) {
  std::int32_t value;
  if (std::fread(&value, sizeof value, 1, f) != 1) return std::nullopt;
  return value;
}

bool WriteAll(int fd, const void *data, std::size_t size) {
  const char *p = static_cast<const char *>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteInt(int fd, std::int32_t value) { return WriteAll(fd, &value, sizeof value); }

// The mode a newly created file would get, or the existing file's mode.
mode_t ModeFor(const std::string &file) {
  struct stat st;
  if (::stat(file.c_str(), &st) == 0) return st.st_mode & 07777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

std::optional<LoadedSettings> LoadSettingsFile(const std::string &file) {
  FilePtr f(std::fopen(file.c_str(), "rb"));
  if (!f) return std::nullopt;

  LoadedSettings loaded;
  for (auto &path : loaded.paths) {
    const std::optional<std::int32_t> length = ReadInt(f.get());
    if (!length || *length < 0 || *length > kMaxStoredPathLength) return loaded;
    std::string text(static_cast<std::size_t>(*length), '\0');
    if (*length > 0 && std::fread(text.data(), 1, text.size(), f.get()) != text.size())
      return loaded;
    path = std::move(text);
  }
  if (!(loaded.width = ReadInt(f.get()))) return loaded;
  if (!(loaded.height = ReadInt(f.get()))) return loaded;
  if (!(loaded.x = ReadInt(f.get()))) return loaded;
  loaded.y = ReadInt(f.get());
  return loaded;
}

bool SaveSettingsFile(const std::string &file, const std::array<std::string, kPathCount> &paths,
                      const StoredGeometry &geometry) {
  std::string temp = file + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;

  bool ok = ::fchmod(fd, ModeFor(file)) == 0;
  for (const std::string &path : paths) {
    ok = ok && WriteInt(fd, static_cast<std::int32_t>(path.size())) &&
         WriteAll(fd, path.data(), path.size());
  }
  ok = ok && WriteInt(fd, geometry.width) && WriteInt(fd, geometry.height) &&
       WriteInt(fd, geometry.x) && WriteInt(fd, geometry.y);
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  ok = ok && std::rename(temp.c_str(), file.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}
