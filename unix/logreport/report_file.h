// Writing a saved report so that a failure never leaves a half-written
// file: the text goes to a new file beside the target, which replaces the
// target only once everything was written and closed.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace kiv::unixlog {

// Creates or replaces the file at `path` with what `write` writes to the
// stream it is given (`write` returns false when a write failed). A new
// file gets the usual mode of a created file; a replaced file keeps its
// mode, and a symbolic link keeps pointing at the file it names; a device
// or pipe is written to in place. Returns
// false with the system's reason in `error` when the file could not be
// written; the target is then unchanged.
bool ReplaceFile(const std::string &path, const std::function<bool(std::FILE *)> &write, std::string &error);

}  // namespace kiv::unixlog
