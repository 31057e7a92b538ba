// What the "Query" button of the "Server Control" page runs and shows,
// decided without any window.
#pragma once

#include <cstddef>
#include <string>

#include "run_app.h"

namespace kiv::windows {

// Message box styles as the Windows headers number them.
constexpr unsigned kMessageBoxOk = 0x0;
constexpr unsigned kMessageBoxInformation = 0x40;

constexpr const char *kQueryFailed = "Query server failed.";

// The most text a message box shows as it is: under Wine a text of 32767
// characters or more comes out as a few characters of garbage.
constexpr std::size_t kMessageBoxTextLimit = 32766;

// The query application and the license file, each in double quotes, one
// blank between them; the paths go in as they stand.
std::string QueryCommandLine(const std::string &queryPath, const std::string &licensePath);

struct QueryMessage {
  std::string text;
  unsigned style = kMessageBoxOk;
};

// "Query server failed." for a count of 0 or less; otherwise the text in an
// information box, without any zero bytes, and its first part only when it
// is longer than a message box shows (see ShownOutputWithin).
QueryMessage QueryMessageOf(const RunAppOutput &output);

}  // namespace kiv::windows
