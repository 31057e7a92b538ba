#include "invocation_dir.h"

#include <unistd.h>

#include <cstdlib>

namespace kiv::unix {

namespace {

void FoldCurrentDirComponents(std::string &path) {
  for (std::string::size_type at; (at = path.find("/./")) != std::string::npos;) path.erase(at, 2);
}

// A leading "." or ".." of a relative path names no real parent component,
// so "/../" after it must stay.
bool IsRemovableComponent(std::string_view component) { return component != "." && component != ".."; }

void FoldParentDirComponents(std::string &path) {
  std::string::size_type from = 0;
  for (std::string::size_type at; (at = path.find("/../", from)) != std::string::npos;) {
    const std::string::size_type prev_slash = at == 0 ? std::string::npos : path.rfind('/', at - 1);
    const std::string::size_type begin = prev_slash == std::string::npos ? 0 : prev_slash + 1;
    if (at == 0) {
      path.erase(0, 3);  // "/../x" at the root is "/x"
      from = 0;
    } else if (!IsRemovableComponent(std::string_view(path).substr(begin, at - begin))) {
      from = at + 1;
    } else {
      // Drop "<component>/../", keeping the slash before the component.
      path.erase(begin, at + 4 - begin);
      from = 0;
    }
  }
}

}  // namespace

std::string ResolveProgramDirectory(std::string_view invocation, const char *cwd) {
  std::string path;
  if (!invocation.empty() && invocation.front() == '/') {
    path.assign(invocation);
  } else {
    path = cwd != nullptr ? cwd : ".";
    path += '/';
    path.append(invocation);
  }
  path.erase(path.rfind('/'));
  path += '/';
  FoldCurrentDirComponents(path);
  FoldParentDirComponents(path);
  return path;
}

std::string CurrentDirectory() {
  char *raw = getcwd(nullptr, 0);
  if (raw == nullptr) return {};
  std::string dir(raw);
  std::free(raw);
  return dir;
}

}  // namespace kiv::unix
