#include "process_status.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string_view FirstField(std::string_view line) {
  const auto begin = line.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  const auto end = line.find_first_of(" \t\n", begin);
  return line.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
}

}  // namespace

bool IsServerProcessLine(std::string_view line, long own_pid) {
  if (line.find(kServerProcessName) == std::string_view::npos) return false;
  return FirstField(line) != std::to_string(own_pid);
}

bool ServerIsRunning(long own_pid) {
  std::FILE *ps = ::popen("ps -ae", "r");
  if (ps == nullptr) return false;
  bool found = false;
  char *line = nullptr;
  std::size_t capacity = 0;
  // Read to the end so that ps never blocks on a full pipe.
  while (::getline(&line, &capacity, ps) != -1) {
    if (IsServerProcessLine(line, own_pid)) found = true;
  }
  std::free(line);
  ::pclose(ps);
  return found;
}
