/*
 * Resolves paths through GetFullPathNameA, which also folds "." and ".." and fills in the current
 * drive, and derives a pipe name from a socket path. Relative paths are joined to their directory
 * first and resolved afterwards. The pipe name depends on the path's text alone, so separate
 * processes reach the same name without talking to each other.
 */
#include "paths.h"

#include <windows.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace kiv::server {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// "C:\x", "\\server\share\x" or "\x" (the current drive's root).
bool IsAbsolute(const std::string &path) {
  if (!path.empty() && IsSeparator(path[0])) return true;
  return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
         IsSeparator(path[2]);
}

std::string FullPathOf(const std::string &path) {
  // With no buffer the call returns the size needed including the terminator, with a buffer the
  // length without it: "C:\a" gives 5, then 4. A second result above size means the path grew
  // between the calls, so the buffer was not filled.
  DWORD size = ::GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) throw std::runtime_error("cannot make " + path + " an absolute path");
  std::vector<char> buffer(size + 1);
  DWORD length = ::GetFullPathNameA(path.c_str(), size + 1, buffer.data(), nullptr);
  if (length == 0 || length > size) throw std::runtime_error("cannot make " + path + " an absolute path");
  return std::string(buffer.data(), length);
}

}  // namespace

std::string AbsolutePath(const std::string &path) { return FullPathOf(path.empty() ? "." : path); }

std::string PathAgainst(const std::string &directory, const std::string &path) {
  if (IsAbsolute(path)) return FullPathOf(path);
  std::string base = directory;
  if (!base.empty() && !IsSeparator(base.back())) base += '\\';
  return FullPathOf(base + path);
}

std::string DirectoryOf(const std::string &path) {
  std::size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) {
    if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
    return "";
  }
  // A root keeps its separator: "C:\x" gives "C:\", because "C:" alone would mean the current
  // directory of that drive.
  if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

std::string ServerEndpointFor(const std::string &socketPath) {
  // File names are compared without case, and both slashes separate.
  std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  for (char c : socketPath) {
    // "C:/Lic/A" and "c:\lic\a" fold to the same bytes and so to the same pipe. The cast to
    // unsigned char is needed because tolower is undefined for negative values.
    char folded = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    hash = (hash ^ static_cast<unsigned char>(folded)) * 1099511628211ULL;
  }
  char name[64];
  std::snprintf(name, sizeof name, "\\\\.\\pipe\\KIVLicenseServer.%016llx", static_cast<unsigned long long>(hash));
  return name;
}

}  // namespace kiv::server
