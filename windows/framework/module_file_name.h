// The name of a program's own file, however long. No window header here,
// so the rule builds and is tested natively too.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kiv::windows::framework {

// The whole name that `fill` gives in the way of GetModuleFileNameA: into a
// buffer of `size` bytes it writes the name and returns its length, or,
// when the name does not fit, fills the buffer with the name's start (with
// or without a terminating zero) and returns `size`; 0 when it fails. The
// buffer grows until the name fits, so a path longer than MAX_PATH comes
// whole.
std::string WholeModuleFileName(const std::function<std::uint32_t(char *buffer, std::uint32_t size)> &fill);

#ifdef _WIN32
// The full path of this program's own file as GetModuleFileNameA names it,
// however long: a program folder deeper than MAX_PATH characters is named
// whole, not cut.
std::string OwnModuleFileName();
#endif

}  // namespace kiv::windows::framework
