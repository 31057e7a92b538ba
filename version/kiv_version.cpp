#include "kiv_version.h"

#include "kiv_build_description.h"
#include "norvane_version.h"

namespace kiv {

const char *ReleaseVersion() { return NORVANE_VERSION_TEXT; }

const char *BuildDescription() { return KIV_BUILD_DESCRIPTION; }

std::string VersionText(const std::string &program) {
  return program + " (KIV License Server Manager) " + ReleaseVersion() + "\n" + "Built from " + BuildDescription() +
         "; released " + NORVANE_RELEASE_DATE + ".\n" + "Released under the MIT license.\n";
}

}  // namespace kiv
