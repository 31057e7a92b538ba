/*
 * Carries one request over a non-blocking Unix socket in three stages: connect, send the line,
 * read until the server closes. Send and read are tried first, and poll is used only when they
 * would block. The deadline starts anew for each stage and, while sending or reading, after each
 * piece of progress, so a long answer may take longer than timeoutMs in total. Platform-neutral
 * outcomes are built by the shared helpers.
 */
#include "server_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "local_socket.h"
#include "unique_fd.h"

namespace kiv::server {

namespace {

using Clock = std::chrono::steady_clock;

// The result is truncated to whole milliseconds, so a remainder under 1 ms counts as 0 and
// therefore as run out.
long long MsLeft(Clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
}

ServerAnswer ConnectFailure(const std::string &endpoint, int errorNumber) {
  switch (errorNumber) {
    // ENOENT means that no socket file exists; ECONNREFUSED means that the file is there but
    // nobody listens on it, as after a server that ended without removing it.
    case ENOENT:
    case ECONNREFUSED:
      return ServerFailure(ServerReach::notRunning, "no server answers on " + endpoint);
    case EACCES:
    case EPERM:
      return ServerFailure(ServerReach::refused,
                           "no permission to use the server's socket " + endpoint + ": " + std::strerror(errorNumber));
    case ENAMETOOLONG:
      return ServerFailure(ServerReach::failed, SocketPathTooLong(endpoint));
    default:
      return ServerFailure(ServerReach::failed,
                           "cannot reach the server on " + endpoint + ": " + std::strerror(errorNumber));
  }
}

// Waits for events on fd until deadline; false when the time ran out.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  // The time left is computed anew on each round, so signals that interrupt poll cannot extend the
  // wait.
  for (;;) {
    long long left = MsLeft(deadline);
    if (left <= 0) return false;
    pollfd waiter{fd, events, 0};
    int ready = ::poll(&waiter, 1, static_cast<int>(left));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // the next call reports the error
  }
}

}  // namespace

ServerAnswer AskServer(const std::string &endpoint, const std::string &request, int timeoutMs) {
  auto limit = std::chrono::milliseconds(timeoutMs);
  auto deadline = Clock::now() + limit;

  // A stalled server's full listen queue refuses a non-blocking connect at
  // once (EAGAIN); it is tried again until the time runs out.
  UniqueFd fd;
  // This deadline is not renewed between tries, so connecting as a whole is bounded by timeoutMs,
  // give or take one 20 ms pause.
  for (;;) {
    int errorNumber = 0;
    fd = ConnectLocal(endpoint, errorNumber);
    if (fd.IsOpen()) break;
    if (errorNumber != EAGAIN) return ConnectFailure(endpoint, errorNumber);
    if (MsLeft(deadline) <= 0) return ServerSilent(endpoint, timeoutMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  std::string line = request + "\n";
  std::size_t done = 0;
  deadline = Clock::now() + limit;
  while (done < line.size()) {
    // send may take only part of the line, hence the offset. MSG_NOSIGNAL turns a connection
    // closed by the server into EPIPE; without it SIGPIPE would end the process by default.
    ssize_t sent = ::send(fd.Get(), line.data() + done, line.size() - done, MSG_NOSIGNAL);
    if (sent >= 0) {
      done += static_cast<std::size_t>(sent);
      deadline = Clock::now() + limit;
      continue;
    }
    if (errno == EINTR) continue;
    // A server that is busy can answer and close before the request is sent, so the reply is still
    // read after a failed send.
    if (errno != EAGAIN && errno != EWOULDBLOCK) break;  // the answer may say why
    if (!WaitFor(fd.Get(), POLLOUT, deadline)) return ServerSilent(endpoint, timeoutMs);
  }

  std::string reply;
  char buffer[65536];
  deadline = Clock::now() + limit;
  for (;;) {
    ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
    if (got > 0) {
      reply.append(buffer, static_cast<std::size_t>(got));
      deadline = Clock::now() + limit;
      continue;
    }
    // End of file is the only mark of a complete answer. With nothing received before it, AnswerOf
    // reports a failure.
    if (got == 0) break;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!WaitFor(fd.Get(), POLLIN, deadline)) return ServerSilent(endpoint, timeoutMs);
      continue;
    }
    return ServerFailure(ServerReach::failed,
                         "lost the connection to the server on " + endpoint + ": " + std::strerror(errno));
  }
  return AnswerOf(endpoint, std::move(reply));
}

}  // namespace kiv::server
