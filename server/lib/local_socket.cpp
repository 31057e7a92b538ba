/*
 * Opens the two ends of a Unix-domain stream socket: one function connects, the other binds and
 * listens. Both first copy the path into a sockaddr_un through one helper, which refuses a path
 * that does not fit. The connecting side reports trouble through errorNumber, while the listening
 * side throws.
 */
#include "local_socket.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kiv::server {

namespace {

bool FillAddress(const std::string &path, sockaddr_un &address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // The zeroed structure supplies the terminator that memcpy leaves out, as long as one byte stays
  // free: with a sun_path of 108 bytes, 107 characters fit and 108 are refused.
  if (path.empty() || path.size() > MaxSocketPathLength()) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

}  // namespace

std::size_t MaxSocketPathLength() { return sizeof(sockaddr_un{}.sun_path) - 1; }

std::string SocketPathTooLong(const std::string &path) {
  return "socket path " + path + " is too long (" + std::to_string(path.size()) + " characters, at most " +
         std::to_string(MaxSocketPathLength()) + "); name a shorter one with a SOCKET line in the license file";
}

UniqueFd ConnectLocal(const std::string &path, int &errorNumber) {
  sockaddr_un address;
  if (!FillAddress(path, address)) {
    errorNumber = ENAMETOOLONG;
    return UniqueFd();
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.IsOpen()) {
    errorNumber = errno;
    return fd;
  }
  int result;
  do {
    result = ::connect(fd.Get(), reinterpret_cast<sockaddr *>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    // A connection still in progress counts as a queue that is full.
    errorNumber = errno == EINPROGRESS ? EAGAIN : errno;
    return UniqueFd();
  }
  errorNumber = 0;
  return fd;
}

UniqueFd ListenLocal(const std::string &path) {
  sockaddr_un address;
  if (!FillAddress(path, address)) throw std::runtime_error(SocketPathTooLong(path));
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.IsOpen()) throw std::runtime_error(std::string("cannot create a socket: ") + std::strerror(errno));
  // bind creates the socket file and fails with EADDRINUSE when path already exists, so a leftover
  // file has to be gone before this call.
  if (::bind(fd.Get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
    throw std::runtime_error("cannot bind socket " + path + ": " + std::strerror(errno));
  if (::listen(fd.Get(), 64) != 0)
    throw std::runtime_error("cannot listen on socket " + path + ": " + std::strerror(errno));
  return fd;
}

}  // namespace kiv::server
