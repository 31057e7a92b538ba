/*
 * Splits a line by stream extraction, so a run of blanks separates once and a blank line gives no
 * words.
 */
#include "words.h"

#include <sstream>

namespace kiv::server {

std::vector<std::string> SplitWords(const std::string &line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

}  // namespace kiv::server
