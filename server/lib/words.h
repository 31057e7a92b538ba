// The words of a line of the license file, of a request or of a status
// reply: its runs of characters between blanks.
#pragma once

#include <string>
#include <vector>

namespace kiv::server {

// The words of `line` in order; blanks are those of isspace.
std::vector<std::string> SplitWords(const std::string &line);

}  // namespace kiv::server
