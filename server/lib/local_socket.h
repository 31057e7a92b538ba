#pragma once

#include <string>

#include "unique_fd.h"

namespace kiv {

// The longest socket path the system takes (sun_path without its terminator).
std::size_t maxSocketPathLength();

// Connects to the server's socket. Returns an invalid descriptor on failure
// and sets errorNumber (ENOENT or ECONNREFUSED: no server listens there).
UniqueFd connectLocal(const std::string& path, int& errorNumber);

// Creates, binds and listens on a new socket at path. Throws
// std::runtime_error when it cannot.
UniqueFd listenLocal(const std::string& path);

// Sends all of text; false on failure (the peer gone, or the wait ran out).
bool sendAll(int fd, const std::string& text);

// Sends one request line and returns the whole reply (read until the server
// closes the connection). Returns false with a message in error when no
// server answers within timeoutMs.
bool askServer(const std::string& socketPath, const std::string& request, int timeoutMs,
               std::string& reply, std::string& error);

}  // namespace kiv
