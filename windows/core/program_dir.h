// Where Norvane keeps its settings file and looks for its default paths:
// the folder of its own program file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace norvane {

// The program file's full path cut after its last backslash, so the result
// ends in a backslash. When the only backslash is the first character, or
// there is none, the path is returned whole.
std::string ProgramDirectory(const std::string &moduleFileName);

// The whole name that `fill` gives in the way of GetModuleFileNameA: into a
// buffer of `size` bytes it writes the name and returns its length, or,
// when the name does not fit, fills the buffer with the name's start (with
// or without a terminating zero) and returns `size`; 0 when it fails. The
// buffer grows until the name fits, so a path longer than MAX_PATH comes
// whole.
std::string WholeModuleFileName(const std::function<std::uint32_t(char *buffer, std::uint32_t size)> &fill);

// The settings file kiv_lsrv.bin in `programDirectory`.
std::string SettingsFilePath(const std::string &programDirectory);

// The four paths of the "Server Control" page.
struct ServerPaths {
  std::string serverPath;
  std::string queryPath;
  std::string licensePath;
  std::string logPath;
};

// Gives every empty path its default: the program directory followed by
// kiv_lsrv.exe, kiv_query.exe, kiv.lic or kiv_lsrv.log. Paths that are set
// stay as they are, whether or not the file exists.
void FillDefaultPaths(ServerPaths &paths, const std::string &programDirectory);

}  // namespace norvane
