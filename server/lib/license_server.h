#pragma once

#include <string>

namespace kiv {

// Runs the license server in the foreground until a STOP request or SIGTERM,
// SIGINT or SIGHUP: claims the socket named by the license file (refusing
// when a server already answers there, taking over a stale one), renames an
// old log, writes the new log and serves requests. Returns the exit status;
// failures before serving are reported on standard error with status 1.
int runLicenseServer(const std::string& licensePath, const std::string& logPath);

}  // namespace kiv
