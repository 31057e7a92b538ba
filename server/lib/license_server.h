#pragma once

#include <functional>
#include <string>

namespace kiv {

// What the Windows service tells its service manager while the server starts.
struct ServerStartHooks {
  std::function<void()> startStep;  // one more step of the start is done
  std::function<void()> serving;    // the server listens and has written its start line
};

// Runs the license server in the foreground until a STOP request or
// requestServerStop(): claims the endpoint named by the license file
// (refusing when another server has it), renames an old log, writes the new
// log and serves requests. Returns the exit status: 0 after a stop, 1 when
// it could not start, in which case the reason, with its time, is on
// standard error, in the system log and appended to the log file, and 3
// (kLogIncompleteStatus) after a stop with lines of the log that could not
// be written, which went to the system log.
int runLicenseServer(const std::string &licensePath, const std::string &logPath, const ServerStartHooks &hooks = {});

// Makes the running server write its shutdown line and end. Safe in a
// signal handler (Unix) and from another thread (Windows).
void requestServerStop();

}  // namespace kiv
