// The program file and program directory of the running Norvane (Windows
// only).
#pragma once

#include <string>

namespace norvane {

// The full path of this program's own file as GetModuleFileNameA names it,
// however long: a program folder deeper than MAX_PATH characters is named
// whole, not cut.
std::string OwnModuleFileName();

// ProgramDirectory of OwnModuleFileName.
std::string OwnProgramDirectory();

}  // namespace norvane
