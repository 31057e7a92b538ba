/*
 * Checks the typed paths, turns them into a LaunchPlan and runs that plan as a daemon through two
 * forks. LocateServer splits the server path, and both plans and the stop tool's path build on its
 * directory. A program that cannot be executed ends silently in the grandchild while
 * LaunchDetached still returns true, so the matching check has to run before the launch.
 */
#include "server_launch.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace kiv::unix {

const char kStartForkError[] = "Error forking %d -%s \n";
const char kStopForkError[] = "Error fork %d -%s \n";

namespace {

const char kStopToolName[] = "kiv_stop";

bool FileExists(const std::string &path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

std::string CurrentDirectory() {
  std::vector<char> buffer(256);
  // A path that does not fit fails with ERANGE and the buffer doubles, from 256 to 512 and on.
  // After another error "." stands in, which LocateServer turns into "./".
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return ".";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

std::string WithoutPrefix(const std::string &path, const std::string &prefix) {
  // The prefix is a directory ending in "/", so only whole directory names match: with
  // "/opt/kiv/", "/opt/kiv/a.lic" becomes "a.lic" while "/opt/kiv2/a.lic" stays whole. A path
  // shorter than the prefix compares unequal.
  if (path.compare(0, prefix.size(), prefix) == 0) return path.substr(prefix.size());
  return path;
}

// Writes one "Error ... %d -%s \n" line for the current errno; used only in
// a forked child, where nothing may be buffered.
void WriteChildError(const char *format) {
  int error = errno;
  char line[256];
  int length = std::snprintf(line, sizeof line, format, error, std::strerror(error));
  if (length < 0) return;
  // snprintf returns the length the whole line would have had; a line cut to fit the 256 bytes is
  // written as 255, without its terminating zero.
  size_t size = static_cast<size_t>(length) < sizeof line ? length : sizeof line - 1;
  ssize_t ignored = write(STDERR_FILENO, line, size);
  (void)ignored;
}

// Puts "/dev/null", opened with `flags`, on descriptor `target`.
void NullOnto(int target, int flags) {
  int fd = open("/dev/null", flags);
  // If `target` was closed, open may return that very number; closing it then would undo the work.
  if (fd >= 0 && fd != target) {
    dup2(fd, target);
    close(fd);
  }
}

void CloseDescriptorsAbove2() {
#if defined(__linux__) && defined(__GLIBC__)
  if (close_range(3, UINT_MAX, 0) == 0) return;
#endif
  struct rlimit limit;
  int highest = 1024;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    highest = static_cast<int>(limit.rlim_cur < 1u << 20 ? limit.rlim_cur : 1u << 20);
  for (int fd = 3; fd < highest; ++fd) close(fd);
}

[[noreturn]] void RunGrandchild(const std::string &directory, const char *program, char *const argv[]) {
  if (chdir(directory.c_str()) != 0) {
    // Ignored: the program is then looked for from the current directory.
  }
  NullOnto(STDIN_FILENO, O_RDONLY);
  NullOnto(STDOUT_FILENO, O_WRONLY);
  NullOnto(STDERR_FILENO, O_WRONLY);
  CloseDescriptorsAbove2();
  // execv returns only on failure. _exit then ends the process without running exit handlers or
  // flushing stdio buffers copied from the parent.
  execv(program, argv);
  _exit(0);
}

pid_t RealFork() { return fork(); }
pid_t RealSetsid() { return setsid(); }

}  // namespace

ServerLocation LocateServer(const std::string &server_path) {
  size_t slash = server_path.rfind('/');
  if (slash == std::string::npos) {
    std::string cwd = CurrentDirectory();
    if (cwd.empty() || cwd.back() != '/') cwd += '/';
    return {cwd, server_path};
  }
  return {server_path.substr(0, slash + 1), server_path.substr(slash + 1)};
}

std::string StopToolPath(const std::string &server_path) { return LocateServer(server_path).directory + kStopToolName; }

std::string CheckStartPaths(const std::string &server_path, const std::string &license_path,
                            const std::string &log_path) {
  std::string message = "Please check following file(s):";
  bool valid = true;
  if (!FileExists(server_path)) {
    message += "\nlicense server application";
    valid = false;
  }
  if (!FileExists(license_path)) {
    message += "\nlicense file";
    valid = false;
  }
  if (log_path.empty()) {
    message += "\nserver log file";
    valid = false;
  }
  return valid ? std::string() : message;
}

std::string CheckStopPaths(const std::string &server_path, const std::string &license_path) {
  std::string message;
  if (!FileExists(server_path)) message = "Cannot find executable file\n" + server_path;
  if (!FileExists(license_path)) message = "Cannot find license file\n" + license_path;
  if (!message.empty()) return message;
  std::string stop_tool = StopToolPath(server_path);
  if (!FileExists(stop_tool)) return "Cannot find executable file\n" + stop_tool;
  return std::string();
}

LaunchPlan PlanServerStart(const std::string &server_path, const std::string &license_path,
                           const std::string &log_path) {
  ServerLocation server = LocateServer(server_path);
  std::string program = "./" + server.file_name;
  return {server.directory,
          program,
          {program, WithoutPrefix(license_path, server.directory), WithoutPrefix(log_path, server.directory)}};
}

LaunchPlan PlanStopTool(const std::string &server_path, const std::string &license_path) {
  std::string program = std::string("./") + kStopToolName;
  return {LocateServer(server_path).directory, program, {program, license_path}};
}

const ProcessCalls &RealProcessCalls() {
  static const ProcessCalls calls = {RealFork, RealSetsid};
  return calls;
}

bool LaunchDetached(const LaunchPlan &plan, const char *second_fork_error, const ProcessCalls &calls) {
  // Everything the children use is prepared here: after the fork they only
  // make system calls.
  std::vector<char *> argv;
  for (const std::string &arg : plan.argv) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);

  // Empties the stdio buffers, so that no child carries a copy of unwritten output.
  std::fflush(nullptr);
  pid_t child = calls.fork();
  if (child < 0) return false;
  if (child == 0) {
    // A freshly forked child leads no process group, which setsid requires; the new session has no
    // controlling terminal.
    if (calls.setsid() < 0) {
      WriteChildError("Error setsid %d -%s \n");
      _exit(0);
    }
    pid_t grandchild = calls.fork();
    if (grandchild < 0) {
      WriteChildError(second_fork_error);
      _exit(0);
    }
    // The first child leads the session and leaves at once. The grandchild, not being the leader,
    // cannot gain a controlling terminal by opening one, and it is not this process's to reap.
    if (grandchild > 0) _exit(0);
    RunGrandchild(plan.directory, plan.program.c_str(), argv.data());
  }
  // Repeated when a signal interrupts the wait; otherwise the child would stay a zombie. The wait
  // is short, as the child ends right after its fork.
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  return true;
}

}  // namespace kiv::unix
