// The program directory of the running Norvane (Windows only).
#pragma once

#include <string>

namespace norvane {

// ProgramDirectory of this program's own file as GetModuleFileNameA names
// it (at most 260 characters).
std::string OwnProgramDirectory();

}  // namespace norvane
