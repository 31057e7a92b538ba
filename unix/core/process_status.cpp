#include "process_status.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kiv::unix {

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
  // A server that has ended but is not yet reaped is listed as "<defunct>".
  if (line.find("<defunct>") != std::string_view::npos) return false;
  return FirstField(line) != std::to_string(own_pid);
}

bool ProcessIsDefunct(long pid) {
  if (pid <= 0) return false;
  std::FILE *stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (stat == nullptr) return false;
  char buffer[1024];
  const std::size_t got = std::fread(buffer, 1, sizeof buffer, stat);
  std::fclose(stat);
  // "pid (name) state ...": the name may hold blanks and parentheses.
  const std::string_view text(buffer, got);
  const auto name_end = text.rfind(')');
  if (name_end == std::string_view::npos || name_end + 2 >= text.size()) return false;
  const char state = text[name_end + 2];
  return state == 'Z' || state == 'X';
}

bool ShowsRunningServer(std::string_view line, long own_pid) {
  if (!IsServerProcessLine(line, own_pid)) return false;
  const std::string pid(FirstField(line));
  char *end = nullptr;
  const long value = std::strtol(pid.c_str(), &end, 10);
  return end == pid.c_str() || *end != '\0' || !ProcessIsDefunct(value);
}

bool ServerIsRunning(long own_pid) {
  std::FILE *ps = ::popen("ps -ae", "r");
  if (ps == nullptr) return false;
  bool found = false;
  char *line = nullptr;
  std::size_t capacity = 0;
  // Read to the end so that ps never blocks on a full pipe.
  while (::getline(&line, &capacity, ps) != -1) {
    if (ShowsRunningServer(line, own_pid)) found = true;
  }
  std::free(line);
  ::pclose(ps);
  return found;
}

}  // namespace kiv::unix
