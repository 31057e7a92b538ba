#include "server_transport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "license_server.h"
#include "local_socket.h"
#include "paths.h"
#include "unique_fd.h"

namespace kiv::server {

namespace {

int stopPipeWrite = -1;

void OnTerminationSignal(int) { RequestServerStop(); }

// Stop requests (signals) wake the poll loop through a pipe, so none is lost
// between a check and the wait.
class StopPipe {
 public:
  StopPipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
      throw std::runtime_error(std::string("cannot create a pipe: ") + std::strerror(errno));
    read_.Reset(ends[0]);
    write_.Reset(ends[1]);
    stopPipeWrite = write_.Get();
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signalNumber, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    // Past a file-size limit a write fails with EFBIG instead of ending
    // the server; the log keeps the line until it can be written.
    ::signal(SIGXFSZ, SIG_IGN);
  }
  ~StopPipe() { stopPipeWrite = -1; }
  int ReadEnd() const { return read_.Get(); }

 private:
  UniqueFd read_;
  UniqueFd write_;
};

bool SomeoneServesOn(const std::string &socketPath) {
  int errorNumber = 0;
  return ConnectLocal(socketPath, errorNumber).IsOpen() || errorNumber == EAGAIN;
}

// A lock beside the socket is safe only where no other user can leave a
// file that the server's user cannot remove: not in a shared sticky folder
// such as /tmp, where another user could create the lock file first.
void RefuseSharedStickyFolder(const std::string &socketPath, const std::string &lockPath) {
  std::string folder = DirectoryOf(socketPath);
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return;  // binding the socket will say why
  uid_t user = ::geteuid();
  bool othersMayWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if ((info.st_mode & S_ISVTX) && othersMayWrite && info.st_uid != user && user != 0)
    throw std::runtime_error("the socket's folder " + folder +
                             " is shared (other users may create files there that only they can remove), so another "
                             "user could take the lock file " +
                             lockPath +
                             " first; name a socket in a folder that only you or the server's own group may write "
                             "with a SOCKET line in the license file, such as SOCKET /run/kiv/kiv.sock");
}

bool SameInode(const struct stat &one, const struct stat &other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// The right to serve on one socket path, held through a lock on a file
// beside it, so that two servers starting at once cannot both take it over.
// The file is the server user's own and only that user may open it, so no
// other user can hold the lock and keep the server from starting. The
// server removes it when it ends; a lock taken on a file that was removed
// meanwhile is no lock, so the file is opened again.
UniqueFd LockSocketPath(const std::string &socketPath) {
  std::string lockPath = socketPath + ".lock";
  RefuseSharedStickyFolder(socketPath, lockPath);
  for (int attempt = 0;; ++attempt) {
    UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    struct stat info {};
    if (!lock.IsOpen()) {
      const int openError = errno;
      if (openError != EACCES || ::lstat(lockPath.c_str(), &info) != 0)
        throw std::runtime_error("cannot open lock file " + lockPath + ": " + std::strerror(openError));
    } else if (::fstat(lock.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
      throw std::runtime_error("lock file " + lockPath + " is not a regular file");
    }
    // Another user's lock file: their server runs, or it did not end cleanly.
    if (info.st_uid != ::geteuid()) {
      if (SomeoneServesOn(socketPath))
        throw std::runtime_error("another server is already running on socket " + socketPath);
      throw std::runtime_error("lock file " + lockPath +
                               " belongs to another user (left by a server of theirs that did not end cleanly, or "
                               "made by them); remove it to start the server");
    }
    if (!lock.IsOpen()) throw std::runtime_error("cannot open lock file " + lockPath + ": " + std::strerror(EACCES));
    // A lock file made by an older server was open to everybody.
    if ((info.st_mode & 077) != 0 && ::fchmod(lock.Get(), 0600) != 0)
      throw std::runtime_error("cannot restrict lock file " + lockPath + ": " + std::strerror(errno));
    if (::flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) throw std::runtime_error("cannot lock " + lockPath + ": " + std::strerror(errno));
      if (SomeoneServesOn(socketPath))
        throw std::runtime_error("another server is already running on socket " + socketPath);
      throw std::runtime_error("lock file " + lockPath + " is held by a process that serves nothing on socket " +
                               socketPath + " (a server still starting or stopping, or another program)");
    }
    struct stat now {};
    if (::lstat(lockPath.c_str(), &now) == 0 && SameInode(now, info)) return lock;
    if (attempt == 10) throw std::runtime_error("lock file " + lockPath + " keeps being replaced");
  }
}

// Removes the lock file while its lock is still held, so that whoever
// takes the lock next finds the path gone and makes a new one.
void RemoveLockFile(const std::string &lockPath, const UniqueFd &lock) {
  struct stat held {
  }, now{};
  if (::fstat(lock.Get(), &held) == 0 && ::lstat(lockPath.c_str(), &now) == 0 && SameInode(held, now))
    ::unlink(lockPath.c_str());
}

// Removes a socket file left behind by a server that is gone; refuses when a
// server still answers there or when the path is not a socket.
void ClearStaleSocket(const std::string &socketPath) {
  struct stat info {};
  if (::lstat(socketPath.c_str(), &info) != 0) return;
  if (!S_ISSOCK(info.st_mode))
    throw std::runtime_error(socketPath + " exists and is not a socket; will not replace it");
  if (SomeoneServesOn(socketPath))
    throw std::runtime_error("another server is already running on socket " + socketPath);
  if (::unlink(socketPath.c_str()) != 0 && errno != ENOENT)
    throw std::runtime_error("cannot remove stale socket " + socketPath + ": " + std::strerror(errno));
}

struct Client {
  UniqueFd fd;
  ClientConnection connection;
  uid_t user;  // the peer's, from the kernel
};

// The user of the process at the other end of a connection; a client whose
// user cannot be told counts as one unknown user.
uid_t PeerUser(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return static_cast<uid_t>(-1);
  return peer.uid;
}

// A client for whom no slot is left: told busy at once, what it has sent
// already is read (so that the close does not reset the connection before
// the answer is read), and let go.
void TurnAwayAtOnce(UniqueFd fd) {
  std::string answer = std::string(kBusyAnswer) + "\n";
  if (::send(fd.Get(), answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) return;
  char buffer[kMaxRequestLength + 2];
  while (::read(fd.Get(), buffer, sizeof buffer) > 0) {
  }
}

class SocketTransport : public ServerTransport {
 public:
  SocketTransport(std::string socketPath, UniqueFd lock) : socketPath_(std::move(socketPath)), lock_(std::move(lock)) {
    ClearStaleSocket(socketPath_);
    listening_ = ListenLocal(socketPath_);
  }

  ~SocketTransport() override {
    CloseListening();
    RemoveLockFile(socketPath_ + ".lock", lock_);
  }

  void Serve(ServerEngine &engine) override {
    while (!engine.Stopping()) WaitForEvents(engine);
    // The answer to STOP goes out after the shutdown line is written
    // and the socket is gone, so kiv_stop's confirmation means the log
    // is complete.
    CloseListening();
    for (Client &client : clients_) SendBlocking(client);
  }

 private:
  void CloseListening() {
    if (listening_.IsOpen()) {
      ::unlink(socketPath_.c_str());
      listening_.Reset();
    }
  }

  // The slots held, by everybody or by one user's clients. A client that
  // has closed or been answered in full holds none, even before the end of
  // this wake-up drops it.
  SlotsHeld Held(const uid_t *user = nullptr) const {
    SlotsHeld slots;
    for (const Client &client : clients_) {
      if (!client.fd.IsOpen() || client.connection.Finished() || (user && client.user != *user)) continue;
      ++(client.connection.TurnedAway() ? slots.turnedAway : slots.served);
    }
    return slots;
  }

  int WaitLimitMs(ServerEngine &engine, long long now) const {
    long long wait = engine.MsUntilWork(now);
    for (const Client &client : clients_) {
      long long left = std::max(0LL, client.connection.DeadlineMs() - now);
      if (wait < 0 || left < wait) wait = left;
    }
    return wait < 0 ? -1 : static_cast<int>(std::min(wait, 60000LL));
  }

  void WaitForEvents(ServerEngine &engine) {
    std::vector<pollfd> waiters;
    waiters.push_back({stop_.ReadEnd(), POLLIN, 0});
    // With every slot taken, new clients wait in the listen queue.
    bool accepting = Held().turnedAway < kMaxTurnedAway;
    waiters.push_back({accepting ? listening_.Get() : -1, POLLIN, 0});
    for (const Client &client : clients_) {
      short events = 0;
      if (!client.connection.InputDone()) events |= POLLIN;
      if (client.connection.UnsentSize() > 0) events |= POLLOUT;
      waiters.push_back({client.fd.Get(), events, 0});
    }
    int ready = ::poll(waiters.data(), waiters.size(), WaitLimitMs(engine, NowMilliseconds()));
    if (ready < 0 && errno != EINTR)
      throw std::runtime_error(std::string("cannot wait for requests: ") + std::strerror(errno));
    long long now = NowMilliseconds();
    if (ready > 0 && waiters[0].revents != 0) {
      engine.ShutDown(now);
      return;
    }
    engine.Tick(now);
    // Clients first: their indexes in waiters shift once new ones are added.
    for (std::size_t i = 0; i < clients_.size() && !engine.Stopping(); ++i) {
      const short events = ready > 0 ? waiters[i + 2].revents : short{0};
      if (events & (POLLIN | POLLHUP | POLLERR)) Receive(clients_[i], engine);
      if (clients_[i].fd.IsOpen() && clients_[i].connection.UnsentSize() > 0) SendSome(clients_[i]);
    }
    if (engine.Stopping()) return;
    if (ready > 0 && accepting && waiters[1].revents != 0) AcceptClients(engine);
    if (!engine.Stopping()) DropFinished(NowMilliseconds());
  }

  void AcceptClients(ServerEngine &engine) {
    while (Held().turnedAway < kMaxTurnedAway) {
      UniqueFd fd(::accept4(listening_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!fd.IsOpen()) return;  // EAGAIN: all taken; other errors: try at the next wake-up
      uid_t user = PeerUser(fd.Get());
      ClientSlot slot = SlotForNewClient(Held(), Held(&user));
      if (slot == ClientSlot::none) {
        TurnAwayAtOnce(std::move(fd));
        continue;
      }
      clients_.push_back({std::move(fd), ClientConnection(slot == ClientSlot::turnedAway, NowMilliseconds()), user});
      // Most clients have sent their request by now.
      Receive(clients_.back(), engine);
      if (clients_.back().fd.IsOpen()) SendSome(clients_.back());
      if (engine.Stopping()) return;
    }
  }

  void Receive(Client &client, ServerEngine &engine) {
    char buffer[4096];
    while (!client.connection.InputDone()) {
      ssize_t got = ::read(client.fd.Get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (got <= 0) {
        client.connection.EndOfInput();
        if (got < 0 || !client.connection.Answered()) client.fd.Reset();
        return;
      }
      std::string request;
      if (client.connection.Take(buffer, static_cast<std::size_t>(got), request) == ClientConnection::Input::request) {
        client.connection.Answer(engine.Handle(request, NowMilliseconds()), NowMilliseconds());
        if (engine.Stopping()) return;
      }
    }
  }

  void SendSome(Client &client) {
    while (client.connection.UnsentSize() > 0) {
      ssize_t sent =
          ::send(client.fd.Get(), client.connection.UnsentData(), client.connection.UnsentSize(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (sent < 0) {
        client.fd.Reset();
        return;
      }
      client.connection.Sent(static_cast<std::size_t>(sent));
    }
  }

  // At the end only: the last answers get a short while to leave.
  void SendBlocking(Client &client) {
    long long deadline = NowMilliseconds() + 2000;
    while (client.fd.IsOpen() && client.connection.UnsentSize() > 0 && NowMilliseconds() < deadline) {
      SendSome(client);
      pollfd waiter{client.fd.Get(), POLLOUT, 0};
      if (client.fd.IsOpen() && client.connection.UnsentSize() > 0) ::poll(&waiter, 1, 100);
    }
  }

  void DropFinished(long long now) {
    clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                  [&](const Client &client) {
                                    return !client.fd.IsOpen() || client.connection.Finished() ||
                                           client.connection.DeadlineMs() <= now;
                                  }),
                   clients_.end());
  }

  std::string socketPath_;
  UniqueFd lock_;
  StopPipe stop_;
  UniqueFd listening_;
  std::vector<Client> clients_;
};

}  // namespace

void RequestServerStop() {
  char byte = 's';
  int savedErrno = errno;
  if (stopPipeWrite >= 0 && ::write(stopPipeWrite, &byte, 1) < 0) {
    // The pipe is full: a wake-up is pending already.
  }
  errno = savedErrno;
}

std::unique_ptr<ServerTransport> ClaimEndpoint(const std::string &endpoint) {
  UniqueFd lock = LockSocketPath(endpoint);
  return std::make_unique<SocketTransport>(endpoint, std::move(lock));
}

}  // namespace kiv::server
