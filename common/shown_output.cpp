#include "shown_output.h"

namespace kiv {

namespace {

std::string CutNotice(std::size_t kept, std::size_t total) {
  return "[Output cut: showing the first " + std::to_string(kept) + " of " + std::to_string(total) + " bytes]";
}

}  // namespace

std::string ShownOutput(std::string_view start, std::size_t total, std::size_t cap) {
  if (total <= cap) return std::string(start.substr(0, total));
  std::string shown(start.substr(0, cap));
  const std::size_t lastLineEnd = shown.rfind('\n');
  if (lastLineEnd != std::string::npos) shown.resize(lastLineEnd + 1);
  const std::string notice = CutNotice(shown.size(), total);
  if (!shown.empty() && shown.back() != '\n') shown += '\n';
  return shown + notice;
}

std::string ShownOutputWithin(std::string_view start, std::size_t total, std::size_t limit) {
  if (total <= limit) return std::string(start.substr(0, total));
  // The kept part is never longer than the limit, so its notice is never
  // longer than this one; one more for the line feed before it.
  const std::size_t room = CutNotice(limit, total).size() + 1;
  return ShownOutput(start, total, limit > room ? limit - room : 0);
}

}  // namespace kiv
