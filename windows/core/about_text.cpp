/*
 * Formats the release macros and the bit width into a buffer well above the text's length.
 */
#include "about_text.h"

#include <cstdio>

#include "kiv_release.h"

namespace kiv::windows {

std::string AboutText(int bitWidth) {
  char text[256];
  std::snprintf(text, sizeof text, "KIV License Server Manager\n\nVersion %s (%d-bit)\n\n%s", KIV_VERSION_TEXT,
                bitWidth, KIV_RELEASE_DATE);
  return text;
}

}  // namespace kiv::windows
