#include "program_dir_win.h"

#include <windows.h>

#include "program_dir.h"

namespace norvane {

std::string OwnProgramDirectory() {
  char path[MAX_PATH] = "";
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  return ProgramDirectory(std::string(path, length < sizeof path ? length : sizeof path - 1));
}

}  // namespace norvane
