#pragma once

#include <ctime>
#include <string>

#include "unique_fd.h"

namespace kiv {

// The texts of the server log, as the managers read them. Every line starts
// with its marker and holds no other kind's marker; names come through
// isValidName, so they cannot add one.
namespace logline {
std::string start(std::time_t now);
std::string shutdown(std::time_t now);
std::string processingRequest(const std::string& what);
std::string client(const std::string& user, const std::string& machine, long id, std::time_t now);
std::string appStartup(const std::string& software, std::time_t now);
std::string appShutdown(const std::string& software, std::time_t now);
std::string authorized();
std::string denied(const std::string& reason);
std::string waiting();
std::string expired(const std::string& user, const std::string& machine, long id, std::time_t now);
}  // namespace logline

// Time as ctime() writes it, without the line feed: "Fri Dec 18 12:00:00 2026".
std::string ctimeText(std::time_t when);

// Moves an existing log out of the way before a new one is written: LOG
// becomes LOG.<YYYYmmdd-HHMMSS> of its last change, with ".1", ".2", ...
// behind that when such a file exists already. Never replaces a file.
// Returns the new name, or "" when there was no log. Throws
// std::runtime_error when the log cannot be moved.
std::string rotateExistingLog(const std::string& logPath);

// The log file being written: created new (never over an existing file), and
// every line goes to the file at once, so a reader sees it while it runs.
class ServerLog {
public:
    // Throws std::runtime_error when the file cannot be created.
    explicit ServerLog(const std::string& path);

    // Writes one line and its line feed. Returns false when the write failed
    // (the text of the failure is in lastError()).
    bool write(const std::string& line);
    const std::string& lastError() const { return lastError_; }

private:
    std::string path_;
    UniqueFd fd_;
    std::string lastError_;
};

}  // namespace kiv
