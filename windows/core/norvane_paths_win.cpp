/*
 * Cuts the framework's module file name down to the running program's folder.
 */
#include "norvane_paths_win.h"

#include "module_file_name.h"
#include "norvane_paths.h"

namespace kiv::windows {

std::string OwnProgramDirectory() { return ProgramDirectory(framework::OwnModuleFileName()); }

}  // namespace kiv::windows
