/*
 * Builds the --version text from the release macros and the build's description.
 */
#include "kiv_version.h"

#include "kiv_build_description.h"
#include "kiv_release.h"

namespace kiv {

const char *ReleaseVersion() { return KIV_VERSION_TEXT; }

const char *BuildDescription() { return KIV_BUILD_DESCRIPTION; }

std::string VersionText(const std::string &program) {
  // For "query" the first line is "query (KIV License Server Manager) 1.07".
  return program + " (KIV License Server Manager) " + ReleaseVersion() + "\n" + "Built from " + BuildDescription() +
         "; released " + KIV_RELEASE_DATE + ".\n" + "Released under the MIT license.\n";
}

}  // namespace kiv
