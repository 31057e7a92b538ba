#include "server_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kiv {

namespace {

std::string formatLocal(std::time_t when, const char* format) {
    struct tm parts {};
    ::localtime_r(&when, &parts);
    char buffer[64];
    std::size_t length = std::strftime(buffer, sizeof buffer, format, &parts);
    return std::string(buffer, length);
}

std::string clockText(std::time_t when) { return formatLocal(when, "%H:%M:%S"); }

std::string bracket(long id, std::time_t when) {
    return "[" + std::to_string(id) + "--" + std::to_string(static_cast<long long>(when)) + "]";
}

bool pathExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

}  // namespace

std::string ctimeText(std::time_t when) {
    // ctime()'s own layout, in the C locale's names: "%.3s %.3s%3d %.2d:%.2d:%.2d %d".
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm parts {};
    ::localtime_r(&when, &parts);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", days[parts.tm_wday % 7],
                  months[parts.tm_mon % 12], parts.tm_mday, parts.tm_hour, parts.tm_min,
                  parts.tm_sec, 1900 + parts.tm_year);
    return buffer;
}

namespace logline {

std::string start(std::time_t now) { return "Start at     : " + ctimeText(now); }

std::string shutdown(std::time_t now) { return "server shutdown @ " + ctimeText(now); }

std::string processingRequest(const std::string& what) { return "processing request: " + what; }

std::string client(const std::string& user, const std::string& machine, long id, std::time_t now) {
    return "client " + user + " on " + machine + " requesting " + bracket(id, now);
}

std::string appStartup(const std::string& software, std::time_t now) {
    return "<app: " + software + "> startup @ " + clockText(now);
}

std::string appShutdown(const std::string& software, std::time_t now) {
    return "<app: " + software + "> shutdown @ " + clockText(now);
}

std::string authorized() { return "Authorized"; }

std::string denied(const std::string& reason) { return "Denied: " + reason; }

std::string waiting() { return "waiting for request"; }

std::string expired(const std::string& user, const std::string& machine, long id, std::time_t now) {
    return "user " + user + " @ " + machine + " has expired! " + bracket(id, now);
}

}  // namespace logline

std::string rotateExistingLog(const std::string& logPath) {
    struct stat info {};
    if (::lstat(logPath.c_str(), &info) != 0) {
        if (errno == ENOENT) return "";
        throw std::runtime_error(systemError("cannot look at log file " + logPath));
    }
    if (S_ISDIR(info.st_mode))
        throw std::runtime_error("log file " + logPath + " is a directory");

    std::string base = logPath + "." + formatLocal(info.st_mtime, "%Y%m%d-%H%M%S");
    for (int suffix = 0; suffix < 10000; ++suffix) {
        std::string target = suffix == 0 ? base : base + "." + std::to_string(suffix);
        // link() refuses an existing target, so no older log is ever replaced.
        if (::link(logPath.c_str(), target.c_str()) == 0) {
            if (::unlink(logPath.c_str()) != 0)
                throw std::runtime_error(systemError("cannot remove old log file " + logPath));
            return target;
        }
        if (errno == EEXIST) continue;
        if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK)
            throw std::runtime_error(systemError("cannot rename log file " + logPath));
        // A file system without hard links: rename, after making sure the
        // name is still free.
        if (pathExists(target)) continue;
        if (::rename(logPath.c_str(), target.c_str()) != 0)
            throw std::runtime_error(systemError("cannot rename log file " + logPath));
        return target;
    }
    throw std::runtime_error("cannot rename log file " + logPath + ": too many old logs named " +
                             base + ".*");
}

ServerLog::ServerLog(const std::string& path) : path_(path) {
    fd_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644));
    if (!fd_.valid()) throw std::runtime_error(systemError("cannot create log file " + path));
}

bool ServerLog::write(const std::string& line) {
    std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t written = ::write(fd_.get(), text.data() + done, text.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            lastError_ = systemError("cannot write log file " + path_);
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace kiv
