// The text of Norvane's About box.
#pragma once

#include <string>

namespace kiv::windows {

// "KIV License Server Manager", the version line with the version text and
// the build's bit width, and the release date, as three paragraphs.
std::string AboutText(int bitWidth);

}  // namespace kiv::windows
