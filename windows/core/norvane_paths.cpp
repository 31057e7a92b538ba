/*
 * Turns a program file's path into its folder, and makes the settings path and any missing server
 * paths by appending fixed file names to that folder.
 */
#include "norvane_paths.h"

namespace kiv::windows {

std::string ProgramDirectory(const std::string &moduleFileName) {
  const std::string::size_type slash = moduleFileName.rfind('\\');
  if (slash == std::string::npos || slash == 0) return moduleFileName;
  // The backslash is kept because file names are appended directly.
  return moduleFileName.substr(0, slash + 1);
}

std::string SettingsFilePath(const std::string &programDirectory) { return programDirectory + "kiv_lsrv.bin"; }

void FillDefaultPaths(ServerPaths &paths, const std::string &programDirectory) {
  struct Default {
    // A reference, so the loop's assignment reaches `paths` itself although the entries are const.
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

}  // namespace kiv::windows
