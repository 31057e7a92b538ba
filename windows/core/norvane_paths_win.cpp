#include "norvane_paths_win.h"

#include "module_file_name.h"
#include "norvane_paths.h"

namespace norvane {

std::string OwnProgramDirectory() { return ProgramDirectory(OwnModuleFileName()); }

}  // namespace norvane
