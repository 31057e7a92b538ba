// The program file and program directory of the running Norvane (Windows
// only).
#pragma once

#include <string>

namespace kiv::windows {

// ProgramDirectory of OwnModuleFileName (module_file_name.h): the
// program's folder, however deep.
std::string OwnProgramDirectory();

}  // namespace kiv::windows
