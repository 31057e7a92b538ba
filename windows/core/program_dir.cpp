/*
 * Gets a program's whole file name through a callback with a growing buffer, cuts such a name to
 * its folder, and appends fixed file names to a folder for the settings file and for server paths
 * left empty.
 */
#include "program_dir.h"

#include <vector>

namespace norvane {

std::string ProgramDirectory(const std::string &moduleFileName) {
  const std::string::size_type slash = moduleFileName.rfind('\\');
  if (slash == std::string::npos || slash == 0) return moduleFileName;
  return moduleFileName.substr(0, slash + 1);
}

std::string WholeModuleFileName(const std::function<std::uint32_t(char *buffer, std::uint32_t size)> &fill) {
  constexpr std::size_t kLongestPath = 1 << 17;  // 32,767 characters, in bytes of any code page
  std::vector<char> buffer(260);                 // MAX_PATH, enough for most
  for (;;) {
    const std::uint32_t length = fill(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    // A length equal to the buffer size means the name may be cut, so the buffer doubles: 260, 520
    // and on to 133120, the first size past the limit of 131072, where the loop ends whatever
    // `fill` answers. A failure's 0 gives an empty string.
    if (length < buffer.size() || buffer.size() >= kLongestPath) return std::string(buffer.data(), length);
    buffer.resize(buffer.size() * 2);
  }
}

std::string SettingsFilePath(const std::string &programDirectory) { return programDirectory + "kiv_lsrv.bin"; }

void FillDefaultPaths(ServerPaths &paths, const std::string &programDirectory) {
  struct Default {
    std::string &path;
    const char *fileName;
  };
  const Default defaults[] = {{paths.serverPath, "kiv_lsrv.exe"},
                              {paths.queryPath, "kiv_query.exe"},
                              {paths.licensePath, "kiv.lic"},
                              {paths.logPath, "kiv_lsrv.log"}};
  for (const Default &d : defaults)
    if (d.path.empty()) d.path = programDirectory + d.fileName;
}

}  // namespace norvane
