#include "query_command.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

namespace kiv::unix {

namespace {

bool FileExists(const std::string &path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string CheckQueryPaths(const std::string &query_path, const std::string &license_path) {
  std::string message = "Please check following file(s):";
  bool valid = true;
  if (!FileExists(query_path)) {
    message += "\nlicense query application";
    valid = false;
  }
  if (!FileExists(license_path)) {
    message += "\nlicense file";
    valid = false;
  }
  return valid ? std::string() : message;
}

std::string ShellQuote(const std::string &text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

std::string BuildQueryCommand(const std::string &query_path, const std::string &license_path) {
  std::string program = query_path.find('/') == std::string::npos ? "./" + query_path : query_path;
  return ShellQuote(program) + " " + ShellQuote(license_path) + " 2>&1";
}

std::optional<std::string> RunAndCollect(const std::string &command, std::size_t cap) {
  std::FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string output;
  std::size_t total = 0;
  char chunk[4096];
  std::size_t got;
  // Read to the end even past the cap, so that the program is never left
  // blocked on a full pipe. Zero bytes are left out: the message box shows
  // a terminated text, which would end at the first one.
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
    got = static_cast<std::size_t>(std::remove(chunk, chunk + got, '\0') - chunk);
    total += got;
    if (output.size() < cap + 1) output.append(chunk, std::min(got, cap + 1 - output.size()));
  }
  pclose(pipe);
  return ShownOutput(output, total, cap);
}

}  // namespace kiv::unix
