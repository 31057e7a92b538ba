#include "shown_output.h"

std::string ShownOutput(std::string_view start, std::size_t total, std::size_t cap) {
  if (total <= cap) return std::string(start.substr(0, total));
  std::string shown(start.substr(0, cap));
  const std::size_t lastLineEnd = shown.rfind('\n');
  if (lastLineEnd != std::string::npos) shown.resize(lastLineEnd + 1);
  const std::string notice = "[Output cut: showing the first " + std::to_string(shown.size()) + " of " +
                             std::to_string(total) + " bytes]";
  if (!shown.empty() && shown.back() != '\n') shown += '\n';
  return shown + notice;
}
