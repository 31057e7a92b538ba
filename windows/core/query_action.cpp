#include "query_action.h"

#include <string_view>

#include "shown_output.h"

namespace norvane {

std::string QueryCommandLine(const std::string &queryPath, const std::string &licensePath) {
  return "\"" + queryPath + "\" \"" + licensePath + "\"";
}

QueryMessage QueryMessageOf(const RunAppOutput &output) {
  if (output.count() <= 0 || !output.text()) return {kQueryFailed, kMessageBoxOk};
  const auto count = static_cast<std::size_t>(output.count());
  return {ShownOutputWithin(std::string_view(output.text(), count), count, kMessageBoxTextLimit),
          kMessageBoxInformation};
}

}  // namespace norvane
