// The manager's program directory, found from the name it was invoked as:
// the folder that holds the settings file and the default paths.
#pragma once

#include <string>
#include <string_view>

namespace kiv::unix {

// The program directory, ending in "/", of a program invoked as `invocation`
// while the current directory is `cwd` (nullptr when it cannot be
// determined; a relative invocation is then taken against ".").
//
// The name is joined to the current directory unless it is absolute, cut
// before its last "/", and "/./" and "<component>/../" are folded away one
// at a time from the left. Repeated slashes stay as they are.
std::string ResolveProgramDirectory(std::string_view invocation, const char *cwd);

// The current directory, or an empty string when it cannot be determined.
std::string CurrentDirectory();

}  // namespace kiv::unix
