#include "program_dir_win.h"

#include <windows.h>

#include "program_dir.h"

namespace norvane {

std::string OwnModuleFileName() {
  return WholeModuleFileName(
      [](char *buffer, std::uint32_t size) { return GetModuleFileNameA(nullptr, buffer, size); });
}

std::string OwnProgramDirectory() { return ProgramDirectory(OwnModuleFileName()); }

}  // namespace norvane
