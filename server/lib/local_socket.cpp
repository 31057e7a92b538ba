#include "local_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace kiv {

namespace {

constexpr std::size_t kMaxReply = 1024 * 1024;

bool fillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() > maxSocketPathLength()) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

std::string tooLong(const std::string& path) {
    return "socket path " + path + " is too long (" + std::to_string(path.size()) +
           " characters, at most " + std::to_string(maxSocketPathLength()) +
           "); name a shorter one with a SOCKET line in the license file";
}

}  // namespace

std::size_t maxSocketPathLength() { return sizeof(sockaddr_un{}.sun_path) - 1; }

UniqueFd connectLocal(const std::string& path, int& errorNumber) {
    sockaddr_un address;
    if (!fillAddress(path, address)) {
        errorNumber = ENAMETOOLONG;
        return UniqueFd();
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        errorNumber = errno;
        return fd;
    }
    int result;
    do {
        result = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        errorNumber = errno;
        return UniqueFd();
    }
    errorNumber = 0;
    return fd;
}

UniqueFd listenLocal(const std::string& path) {
    sockaddr_un address;
    if (!fillAddress(path, address)) throw std::runtime_error(tooLong(path));
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid())
        throw std::runtime_error(std::string("cannot create a socket: ") + std::strerror(errno));
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot bind socket " + path + ": " + std::strerror(errno));
    if (::listen(fd.get(), 64) != 0)
        throw std::runtime_error("cannot listen on socket " + path + ": " + std::strerror(errno));
    return fd;
}

bool sendAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t sent = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd waiter{fd, POLLOUT, 0};
                if (::poll(&waiter, 1, 2000) > 0) continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(sent);
    }
    return true;
}

bool askServer(const std::string& socketPath, const std::string& request, int timeoutMs,
               std::string& reply, std::string& error) {
    reply.clear();
    int errorNumber = 0;
    UniqueFd fd = connectLocal(socketPath, errorNumber);
    if (!fd.valid()) {
        if (errorNumber == ENOENT || errorNumber == ECONNREFUSED)
            error = "no server answers on " + socketPath;
        else if (errorNumber == ENAMETOOLONG)
            error = tooLong(socketPath);
        else
            error = "cannot reach the server on " + socketPath + ": " + std::strerror(errorNumber);
        return false;
    }
    if (!sendAll(fd.get(), request + "\n")) {
        error = "the server on " + socketPath + " did not take the request";
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            error = "the server on " + socketPath + " did not answer in time";
            return false;
        }
        pollfd waiter{fd.get(), POLLIN, 0};
        int ready = ::poll(&waiter, 1, static_cast<int>(left));
        if (ready < 0) {
            if (errno == EINTR) continue;
            error = std::string("cannot wait for the server: ") + std::strerror(errno);
            return false;
        }
        if (ready == 0) continue;
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            error = "lost the connection to the server on " + socketPath + ": " +
                    std::strerror(errno);
            return false;
        }
        if (got == 0) break;
        reply.append(buffer, static_cast<std::size_t>(got));
        if (reply.size() > kMaxReply) {
            error = "the server on " + socketPath + " sent too long an answer";
            return false;
        }
    }
    if (reply.empty()) {
        error = "the server on " + socketPath + " closed the connection without an answer";
        return false;
    }
    if (reply.back() == '\n') reply.pop_back();
    return true;
}

}  // namespace kiv
