/*
 * Gives the running program's folder by cutting its own module file name.
 */
#include "program_dir_win.h"

#include "module_file_name.h"
#include "program_dir.h"

namespace norvane {

std::string OwnProgramDirectory() { return ProgramDirectory(OwnModuleFileName()); }

}  // namespace norvane
