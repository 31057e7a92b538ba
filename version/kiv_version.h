// The version text every program of the package prints for --version.
#pragma once

#include <string>

namespace kiv {

// The release number of kiv_release.h ("1.07"), as the About box shows it.
const char *ReleaseVersion();

// The git description of the tree the program was built from.
const char *BuildDescription();

// What `program --version` prints: its name with the release number, the
// build's git description and the release date, each line ended by "\n".
std::string VersionText(const std::string &program);

}  // namespace kiv
