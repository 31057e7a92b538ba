#include "license_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "license_file.h"
#include "license_service.h"
#include "local_socket.h"
#include "server_log.h"
#include "unique_fd.h"

namespace kiv {

namespace {

constexpr std::size_t kMaxRequestLength = 512;
constexpr std::size_t kMaxConnections = 32;
constexpr auto kConnectionIdleLimit = std::chrono::seconds(5);

using Clock = std::chrono::steady_clock;

int signalPipeWrite = -1;

void onTerminationSignal(int) {
    char byte = 's';
    int savedErrno = errno;
    if (::write(signalPipeWrite, &byte, 1) < 0) {
        // The pipe is full: a wake-up is pending already.
    }
    errno = savedErrno;
}

// Termination signals wake the poll loop through a pipe, so none is lost
// between a check and the wait.
class SignalPipe {
public:
    SignalPipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
            throw std::runtime_error(std::string("cannot create a pipe: ") + std::strerror(errno));
        read_.reset(ends[0]);
        write_.reset(ends[1]);
        signalPipeWrite = write_.get();
        struct sigaction action {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signalNumber, &action, nullptr);
        ::signal(SIGPIPE, SIG_IGN);
    }
    int readEnd() const { return read_.get(); }

private:
    UniqueFd read_;
    UniqueFd write_;
};

// The right to serve on one socket path, held through a lock on a file
// beside it, so that two servers starting at once cannot both take it over.
UniqueFd lockSocketPath(const std::string& socketPath) {
    std::string lockPath = socketPath + ".lock";
    UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!lock.valid())
        throw std::runtime_error("cannot open lock file " + lockPath + ": " + std::strerror(errno));
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            throw std::runtime_error("another server is already running on socket " + socketPath);
        throw std::runtime_error("cannot lock " + lockPath + ": " + std::strerror(errno));
    }
    return lock;
}

// Removes a socket file left behind by a server that is gone; refuses when a
// server still answers there or when the path is not a socket.
void clearStaleSocket(const std::string& socketPath) {
    struct stat info {};
    if (::lstat(socketPath.c_str(), &info) != 0) return;
    if (!S_ISSOCK(info.st_mode))
        throw std::runtime_error(socketPath + " exists and is not a socket; will not replace it");
    int errorNumber = 0;
    if (connectLocal(socketPath, errorNumber).valid())
        throw std::runtime_error("another server is already running on socket " + socketPath);
    if (::unlink(socketPath.c_str()) != 0 && errno != ENOENT)
        throw std::runtime_error("cannot remove stale socket " + socketPath + ": " +
                                 std::strerror(errno));
}

long long nowMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

struct Connection {
    UniqueFd fd;
    std::string received;
    Clock::time_point deadline;
};

class Server {
public:
    Server(LicenseFile license, std::string logPath, UniqueFd lock)
        : licensePath_(license.path),
          socketPath_(license.socketPath),
          logPath_(std::move(logPath)),
          lock_(std::move(lock)),
          service_(std::move(license)) {}

    ~Server() {
        if (listening_.valid()) ::unlink(socketPath_.c_str());
    }

    int run() {
        listening_ = listenLocal(socketPath_);
        refuseLogOver(licensePath_, "the license file");
        refuseLogOver(socketPath_, "the server's socket");
        std::string oldLog = rotateExistingLog(logPath_);
        log_ = std::make_unique<ServerLog>(logPath_);
        if (!oldLog.empty()) std::printf("kiv_lsrv: old log renamed to %s\n", oldLog.c_str());
        std::printf("kiv_lsrv: serving on %s, log %s\n", socketPath_.c_str(), logPath_.c_str());
        std::fflush(stdout);
        writeLog(logline::start(nowMilliseconds() / 1000));

        while (!stopping_) waitForEvents();
        return 0;
    }

private:
    // Renaming the log away must never move the server's own files.
    void refuseLogOver(const std::string& path, const char* what) const {
        struct stat logInfo {}, otherInfo {};
        if (::stat(logPath_.c_str(), &logInfo) == 0 && ::stat(path.c_str(), &otherInfo) == 0 &&
            logInfo.st_dev == otherInfo.st_dev && logInfo.st_ino == otherInfo.st_ino)
            throw std::runtime_error("log file " + logPath_ + " is " + what);
    }

    void writeLog(const std::string& line) {
        if (!log_->write(line) && !logFailureReported_) {
            std::fprintf(stderr, "kiv_lsrv: %s\n", log_->lastError().c_str());
            logFailureReported_ = true;
        }
    }

    int pollTimeoutMs() const {
        long long timeout = -1;
        long long nextExpiry = service_.nextExpiryMs();
        if (nextExpiry != 0) timeout = std::max(0LL, nextExpiry - nowMilliseconds());
        auto now = Clock::now();
        for (const Connection& connection : connections_) {
            long long left = std::max<long long>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(connection.deadline - now)
                       .count());
            if (timeout < 0 || left < timeout) timeout = left;
        }
        return timeout < 0 ? -1 : static_cast<int>(std::min(timeout, 60000LL));
    }

    void waitForEvents() {
        std::vector<pollfd> waiters;
        waiters.push_back({signals_.readEnd(), POLLIN, 0});
        waiters.push_back({listening_.get(), POLLIN, 0});
        for (const Connection& connection : connections_)
            waiters.push_back({connection.fd.get(), POLLIN, 0});
        int ready = ::poll(waiters.data(), waiters.size(), pollTimeoutMs());
        if (ready < 0) {
            if (errno == EINTR) return;
            throw std::runtime_error(std::string("cannot wait for requests: ") + std::strerror(errno));
        }
        if (waiters[0].revents != 0) {
            shutDown();
            return;
        }
        // Leases that ran out are freed before the requests that woke us are
        // served, so those requests find the licenses free.
        for (const std::string& line : service_.expireDue(nowMilliseconds())) writeLog(line);
        // Connections first: their indexes in waiters shift once new ones are added.
        std::vector<bool> readable(connections_.size());
        for (std::size_t i = 0; i < connections_.size(); ++i)
            readable[i] = waiters[i + 2].revents != 0;
        for (std::size_t i = 0; i < connections_.size() && !stopping_; ++i)
            if (readable[i]) readFrom(connections_[i]);
        dropFinishedConnections();
        if (!stopping_ && waiters[1].revents != 0) acceptConnections();
    }

    void acceptConnections() {
        for (;;) {
            UniqueFd fd(::accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!fd.valid()) return;  // EAGAIN: all taken; other errors: try at the next wake-up
            if (connections_.size() >= kMaxConnections) {
                sendAll(fd.get(), "ERROR server busy\n");
                continue;
            }
            connections_.push_back({std::move(fd), std::string(), Clock::now() + kConnectionIdleLimit});
        }
    }

    void readFrom(Connection& connection) {
        char buffer[1024];
        ssize_t got = ::read(connection.fd.get(), buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (got <= 0) {
            connection.fd.reset();
            return;
        }
        connection.received.append(buffer, static_cast<std::size_t>(got));
        std::size_t end = connection.received.find('\n');
        if (end == std::string::npos) {
            if (connection.received.size() > kMaxRequestLength) {
                sendAll(connection.fd.get(), "ERROR request too long\n");
                connection.fd.reset();
            }
            return;
        }
        std::string request = connection.received.substr(0, end);
        if (!request.empty() && request.back() == '\r') request.pop_back();
        answer(connection, request);
    }

    void answer(Connection& connection, const std::string& request) {
        RequestOutcome outcome = service_.handle(request, nowMilliseconds());
        for (const std::string& line : outcome.logLines) writeLog(line);
        if (outcome.stop) {
            // The shutdown line is written and the socket is gone before the
            // answer, so kiv_stop's confirmation means the log is complete.
            finish();
        }
        sendAll(connection.fd.get(), outcome.reply + "\n");
        connection.fd.reset();
    }

    void dropFinishedConnections() {
        auto now = Clock::now();
        std::vector<Connection> kept;
        for (Connection& connection : connections_)
            if (connection.fd.valid() && connection.deadline > now) kept.push_back(std::move(connection));
        connections_ = std::move(kept);
    }

    void shutDown() {
        writeLog(logline::shutdown(nowMilliseconds() / 1000));
        finish();
    }

    void finish() {
        ::unlink(socketPath_.c_str());
        listening_.reset();
        stopping_ = true;
    }

    std::string licensePath_;
    std::string socketPath_;
    std::string logPath_;
    UniqueFd lock_;
    SignalPipe signals_;
    LicenseService service_;
    UniqueFd listening_;
    std::unique_ptr<ServerLog> log_;
    std::vector<Connection> connections_;
    bool stopping_ = false;
    bool logFailureReported_ = false;
};

}  // namespace

int runLicenseServer(const std::string& licensePath, const std::string& logPath) {
    try {
        LicenseFile license = loadLicenseFile(licensePath);
        UniqueFd lock = lockSocketPath(license.socketPath);
        clearStaleSocket(license.socketPath);
        Server server(std::move(license), logPath, std::move(lock));
        return server.run();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "kiv_lsrv: %s\n", failure.what());
        return 1;
    }
}

}  // namespace kiv
