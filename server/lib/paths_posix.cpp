/*
 * Joins and splits paths as text, with a leading '/' meaning absolute; "." and ".." stay in the
 * result and symbolic links are not followed.
 */
#include "paths.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace kiv::server {

std::string AbsolutePath(const std::string &path) {
  if (!path.empty() && path[0] == '/') return path;
  std::vector<char> buffer(PATH_MAX + 1);
  if (!::getcwd(buffer.data(), buffer.size()))
    throw std::runtime_error(std::string("cannot determine the current directory: ") + std::strerror(errno));
  return path.empty() ? std::string(buffer.data()) : PathAgainst(buffer.data(), path);
}

std::string PathAgainst(const std::string &directory, const std::string &path) {
  if (!path.empty() && path[0] == '/') return path;
  std::string base = directory;
  // The slash is added only where it is missing: "/a" and "x" give "/a/x", while "/" and "x" give
  // "/x".
  if (base.empty() || base.back() != '/') base += '/';
  return base + path;
}

std::string DirectoryOf(const std::string &path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  // Cutting "/x" at its slash would leave "", which stands for no directory at all.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string ServerEndpointFor(const std::string &socketPath) { return socketPath; }

}  // namespace kiv::server
