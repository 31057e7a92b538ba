/*
 * Turns the paths and the geometry into one run of bytes and back. Saving builds the whole content
 * in memory and hands it to SaveFile in one piece; loading reads field by field through
 * RecordReader, which counts down the bytes left from the size taken at opening. Both sides must
 * keep the same order, because the file carries no tags or version.
 */
#include "settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "file_save.h"

namespace kiv::unix {

namespace {

struct FileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// A regular file opened for reading, with its size; a pipe or a device is
// not opened for good (O_NONBLOCK keeps a pipe without writer from
// blocking the open).
FilePtr OpenRegularFile(const std::string &file, off_t &size) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  // Asked of the open descriptor, not of the name, so the file that is checked is the file that is
  // read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  size = st.st_size;
  // From here the stream owns the descriptor and closes it; only when fdopen fails is it still
  // ours to close.
  FilePtr f(::fdopen(fd, "rb"));
  if (!f) ::close(fd);
  return f;
}

// Reads the 32-bit records in order, never past what the file holds.
class RecordReader {
 public:
  RecordReader(std::FILE *f, off_t size) : f_(f), remaining_(size) {}

  std::optional<std::int32_t> Int() {
    std::int32_t value;
    if (!Take(&value, sizeof value)) return std::nullopt;
    return value;
  }
  std::optional<std::string> Text(std::int32_t length) {
    // Checked before the string is made: a length of 1000 with 40 bytes left allocates nothing.
    if (length < 0 || length > remaining_) return std::nullopt;
    std::string text(static_cast<std::size_t>(length), '\0');
    if (!Take(text.data(), text.size())) return std::nullopt;
    return text;
  }

 private:
  bool Take(void *data, std::size_t size) {
    if (static_cast<off_t>(size) > remaining_) return false;
    // An empty path takes no bytes and counts as read.
    if (size > 0 && std::fread(data, 1, size, f_) != size) return false;
    remaining_ -= static_cast<off_t>(size);
    return true;
  }

  std::FILE *f_;
  off_t remaining_;
};

void AppendInt(std::string &bytes, std::int32_t value) {
  char raw[sizeof value];
  std::memcpy(raw, &value, sizeof value);
  bytes.append(raw, sizeof raw);
}

}  // namespace

std::optional<LoadedSettings> LoadSettingsFile(const std::string &file) {
  off_t size = 0;
  FilePtr f = OpenRegularFile(file, size);
  if (!f) return std::nullopt;

  RecordReader reader(f.get(), size);
  LoadedSettings loaded;
  for (auto &path : loaded.paths) {
    const std::optional<std::int32_t> length = reader.Int();
    if (!length) return loaded;
    if (!(path = reader.Text(*length))) return loaded;
  }
  if (!(loaded.width = reader.Int())) return loaded;
  if (!(loaded.height = reader.Int())) return loaded;
  if (!(loaded.x = reader.Int())) return loaded;
  loaded.y = reader.Int();
  return loaded;
}

bool SaveSettingsFile(const std::string &file, const std::array<std::string, kPathCount> &paths,
                      const StoredGeometry &geometry) {
  // Four paths of 10 bytes each make 4 * (4 + 10) + 4 * 4 = 72 bytes.
  std::string bytes;
  for (const std::string &path : paths) {
    AppendInt(bytes, static_cast<std::int32_t>(path.size()));
    bytes += path;
  }
  for (std::int32_t value : {geometry.width, geometry.height, geometry.x, geometry.y}) AppendInt(bytes, value);

  FileSaveOptions options;
  options.temporary_suffix = ".kivXXXXXX";
  options.write_special_files = false;
  options.remove_stale_after = 60;
  std::string error;
  // A short write counts as failure. The error text is dropped, and only success or failure goes
  // back.
  return SaveFile(
      file, [&bytes](std::FILE *stream) { return std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size(); },
      options, error);
}

}  // namespace kiv::unix
