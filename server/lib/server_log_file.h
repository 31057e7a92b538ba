// The file the server writes its log to, and the file-system calls around
// it: looking at a path and renaming an older log out of the way.
#pragma once

#include <ctime>
#include <memory>
#include <string>

namespace kiv::server {

// Where the server log's lines go: a file, a device, or a fake in tests.
class LogSink {
 public:
  virtual ~LogSink() = default;
  // Writes up to size bytes; returns how many were written (possibly fewer,
  // when the disk fills mid-line), or -1 with the reason in error.
  virtual long Write(const char *data, std::size_t size, std::string &error) = 0;
};

// What is at a path, without following a final symbolic link.
enum class PathKind { missing, regularFile, directory, other };
struct PathInfo {
  PathKind kind = PathKind::missing;
  std::time_t modified = 0;
};

// Throws std::runtime_error when the path cannot be looked at.
PathInfo InspectPath(const std::string &path);

// True when both paths name one existing file.
bool SameFile(const std::string &first, const std::string &second);

// Gives from the name to, refusing to replace anything that is there:
// returns false when to exists. Throws std::runtime_error on other failures.
bool RenameWithoutReplacing(const std::string &from, const std::string &to);

enum class LogOpenMode {
  createNew,       // a new log: refused when the file exists
  appendExisting,  // a device or FIFO given as the log, written as it is
  appendOrCreate,  // the line that says why the server did not start
};

// Opens the log for writing so that each write reaches the file at once and
// other programs may read it meanwhile. Throws std::runtime_error.
std::unique_ptr<LogSink> OpenLogFile(const std::string &path, LogOpenMode mode);

}  // namespace kiv::server
