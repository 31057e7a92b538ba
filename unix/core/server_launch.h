// Starting the license server and its stop tool as daemons: the checks and
// messages shown before a launch, the argument vectors handed over, and the
// double-fork launch itself. Nothing here includes X or Motif.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kiv::unix {

// A program to run detached: it is executed as `program` (a path relative
// to `directory`, which becomes its working directory) with `argv`.
struct LaunchPlan {
  std::string directory;          // ends in "/"
  std::string program;            // "./" + file name
  std::vector<std::string> argv;  // argv[0] is `program`
};

// Where a server path puts the server: its directory, ending in "/", and
// its file name. A path without any "/" lies in the current directory.
struct ServerLocation {
  std::string directory;
  std::string file_name;
};
ServerLocation LocateServer(const std::string &server_path);

// The path where the stop tool must stand: beside the server.
std::string StopToolPath(const std::string &server_path);

// The message to show before Start, or an empty string when the server and
// license file exist and a log path is given (the log need not exist yet).
std::string CheckStartPaths(const std::string &server_path, const std::string &license_path,
                            const std::string &log_path);

// The message to show before Stop, or an empty string when the server, the
// license file and the stop tool beside the server exist. Only the last
// failed check is reported.
std::string CheckStopPaths(const std::string &server_path, const std::string &license_path);

// The server is run from its directory as "./" + its file name, given the
// license and log paths; a path inside the server's directory loses that
// directory so that the server sees it relative to where it runs.
LaunchPlan PlanServerStart(const std::string &server_path, const std::string &license_path,
                           const std::string &log_path);

// The stop tool is run from the server's directory as "./kiv_stop", given
// the license path exactly as typed.
LaunchPlan PlanStopTool(const std::string &server_path, const std::string &license_path);

// The process calls a launch makes, so that tests can make them fail.
struct ProcessCalls {
  pid_t (*fork)();
  pid_t (*setsid)();
};
const ProcessCalls &RealProcessCalls();

// Runs `plan` as the grandchild of this process in a session of its own,
// with "/dev/null" on descriptors 0, 1 and 2 and every other descriptor
// closed. The short-lived first child is collected before returning. A
// child that cannot start its session or fork writes one line to standard
// error ("Error setsid ..." or `second_fork_error` with the error number
// and text) and ends. Returns false only when the first fork fails.
// `second_fork_error` is a printf format taking the error number and text.
bool LaunchDetached(const LaunchPlan &plan, const char *second_fork_error,
                    const ProcessCalls &calls = RealProcessCalls());

// The line formats the two launches write when their second fork fails.
extern const char kStartForkError[];  // "Error forking %d -%s \n"
extern const char kStopForkError[];   // "Error fork %d -%s \n"

}  // namespace kiv::unix
