// Saving a whole file the way an ordinary open for writing would decide it,
// but without ever leaving half a file where that can be avoided. Shared by
// the settings file and the saved report. Nothing here includes X or Motif.
#pragma once

#include <cstdio>
#include <ctime>
#include <functional>
#include <string>

namespace kiv::unix {

struct FileSaveOptions {
  // Appended to the target's name to make the temporary file; it must end
  // in "XXXXXX" (the unique part).
  std::string temporary_suffix = ".kivXXXXXX";
  // A device or a pipe as the target: written to as it is when true,
  // refused (left alone) when false.
  bool write_special_files = true;
  // Before saving, remove temporary files of this pattern beside the
  // target that a killed save left behind: ours (same owner), regular,
  // and untouched for at least this many seconds. 0 removes none.
  std::time_t remove_stale_after = 0;
};

// Writes what `write` writes to the stream it is given (false when a write
// failed) into the file at `path`.
//
// Whether the save happens is decided as an open for writing would decide
// it: an existing file needs its own write permission, an absent one is
// created (with the usual mode of a new file). A symbolic link is followed,
// so the file it names is saved and the link stays. A permitted save goes
// to a temporary file beside the target that replaces it once whole, so a
// failed write leaves the old content. The new file gets the old one's
// owner, group, mode and extended attributes (its POSIX ACL among them),
// and no default ACL of the directory that the old one lacked. Where that
// replacement would change the file (its owner, group or an attribute
// cannot be given to the new file, it has several hard links, or the
// directory takes no new file) the file is written in place instead, as
// the open would. A new file whose
// temporary name would not fit is created directly (and removed again when
// it cannot be written whole).
//
// Returns false with the system's reason in `error` when nothing or not
// everything was saved.
bool SaveFile(const std::string &path, const std::function<bool(std::FILE *)> &write, const FileSaveOptions &options,
              std::string &error);

}  // namespace kiv::unix
