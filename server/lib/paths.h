#pragma once

#include <string>

namespace kiv::server {

// Path rules of the platform the tools run on.

// path made absolute against the current directory (kept as it is when it
// is absolute already; "" gives the current directory). Throws std::runtime_error when the current
// directory cannot be determined.
std::string AbsolutePath(const std::string &path);

// path made absolute against directory (which is absolute).
std::string PathAgainst(const std::string &directory, const std::string &path);

// The directory part of path ("" when it has none).
std::string DirectoryOf(const std::string &path);

// What clients and the server use to meet, for the socket path of a license
// file (absolute): on Unix the socket itself, on Windows a named pipe named
// after the path, so that one license file always meets one server.
std::string ServerEndpointFor(const std::string &socketPath);

}  // namespace kiv::server
