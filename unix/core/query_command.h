// Running the license query application through the system shell and
// collecting everything it prints. Nothing here includes X or Motif.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "shown_output.h"

namespace kiv::unix {

// The message to show before a query, or an empty string when the query
// application and the license file exist.
std::string CheckQueryPaths(const std::string &query_path, const std::string &license_path);

// `text` as one word for the POSIX shell: nothing in it is expanded or run.
std::string ShellQuote(const std::string &text);

// The shell command line that runs the query application on the license
// file with standard error merged into standard output. A program path
// without any "/" is taken from the current directory, like the file that
// CheckQueryPaths found, not from the search path.
std::string BuildQueryCommand(const std::string &query_path, const std::string &license_path);

// How much output a query keeps for the message box.
constexpr std::size_t kQueryOutputCap = kShownOutputCap;

// Runs `command` through the system shell and reads its output to the end,
// leaving out zero bytes (a shown text ends at one). Keeps at most `cap`
// bytes, cut after the last whole line within the cap,
// followed by a line saying that the output was cut. Returns nothing when
// the shell cannot be started.
std::optional<std::string> RunAndCollect(const std::string &command, std::size_t cap = kQueryOutputCap);

}  // namespace kiv::unix
