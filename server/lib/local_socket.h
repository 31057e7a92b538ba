#pragma once

#include <string>

#include "unique_fd.h"

namespace kiv::server {

// Unix-domain sockets of the Unix server and its tools.

// The longest socket path the system takes (sun_path without its terminator).
std::size_t MaxSocketPathLength();

// The message for a socket path longer than that.
std::string SocketPathTooLong(const std::string &path);

// Connects without blocking to the server's socket. Returns a non-blocking
// descriptor, or an invalid one with errorNumber set (ENOENT or
// ECONNREFUSED: no server listens there; EAGAIN: its listen queue is full).
UniqueFd ConnectLocal(const std::string &path, int &errorNumber);

// Creates, binds and listens on a new non-blocking socket at path. Throws
// std::runtime_error when it cannot.
UniqueFd ListenLocal(const std::string &path);

}  // namespace kiv::server
