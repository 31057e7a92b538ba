#include "query_action.h"

#include <algorithm>

#include "shown_output.h"

namespace kiv::windows {

std::string QueryCommandLine(const std::string &queryPath, const std::string &licensePath) {
  return "\"" + queryPath + "\" \"" + licensePath + "\"";
}

QueryMessage QueryMessageOf(const RunAppOutput &output) {
  if (output.Count() <= 0 || !output.Text()) return {kQueryFailed, kMessageBoxOk};
  // The box shows a zero-terminated text: zero bytes of the output are left
  // out, so that nothing after one is lost.
  std::string text(output.Text(), static_cast<std::size_t>(output.Count()));
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  return {kiv::ShownOutputWithin(text, text.size(), kMessageBoxTextLimit), kMessageBoxInformation};
}

}  // namespace kiv::windows
