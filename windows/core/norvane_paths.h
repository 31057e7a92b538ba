// Where Norvane keeps its settings file and looks for its default paths:
// the folder of its own program file.
#pragma once

#include <string>

namespace kiv::windows {

// The program file's full path cut after its last backslash, so the result
// ends in a backslash. When the only backslash is the first character, or
// there is none, the path is returned whole.
std::string ProgramDirectory(const std::string &moduleFileName);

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

}  // namespace kiv::windows
