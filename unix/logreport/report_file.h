// Writing a saved report as an open for writing would allow it, without
// leaving a half-written file where that can be avoided.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace kiv::unixlog {

// Creates or rewrites the file at `path` with what `write` writes to the
// stream it is given (`write` returns false when a write failed), as
// SaveFile in unix/core/file_save.h does: the file's own write permission
// decides; a symbolic link keeps pointing at the file it names, which is
// saved; owner, group, mode, ACL, extended attributes and hard links are
// kept; a device or pipe is written to in place. Returns false with the
// system's reason in `error` when the file could not be written.
bool ReplaceFile(const std::string &path, const std::function<bool(std::FILE *)> &write, std::string &error);

}  // namespace kiv::unixlog
