// Reading a file whole for the built-in viewer. Nothing here includes X or
// Motif.
#pragma once

#include <string>

namespace kiv::unix {

struct FileViewContent {
  enum class Outcome { kOk, kCannotOpen, kNoMemory };
  Outcome outcome = Outcome::kOk;
  // The text to show: the file's bytes up to the first zero byte.
  std::string text;
  // True when the read gave nothing at all, an empty file included.
  bool read_nothing = false;
};

// Reads the regular file at `path`. A path that does not exist, is not a
// regular file or cannot be opened for reading gives kCannotOpen.
FileViewContent ReadFileForView(const std::string &path);

// The texts the viewer shows or writes for each outcome.
extern const char kViewOpenFailed[];   // "Failed to open file"
extern const char kViewNoMemory[];     // "Cannot alloc enough space for the file content."
extern const char kViewReadWarning[];  // "Warning: may not have read entire file!\n"

}  // namespace kiv::unix
