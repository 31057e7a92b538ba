/*
 * Checks how the license server and its stop tool are started: path checks first, then a
 * LaunchPlan with directory, program and arguments, then LaunchDetached, which carries the plan
 * out. The launch goes through two forks and a new session, so the started program is no child of
 * the caller and its result cannot be waited for. The tests therefore start a script that writes a
 * report file and poll for that file. Fork and setsid can be replaced through ProcessCalls, which
 * lets a test fail one chosen step.
 */
#include "server_launch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace kiv::unix {
namespace {

// A file that does not exist reads as an empty string, which lets WaitForReport poll before the
// report is there.
std::string ReadWhole(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The explicit chmod gives the exact mode whatever the umask is; the stream is already closed by
// then.
void WriteFile(const std::string &path, const std::string &content, mode_t mode = 0644) {
  std::ofstream(path) << content;
  chmod(path.c_str(), mode);
}

// Waits until `path` holds a line "done"; launched programs run on their own.
std::string WaitForReport(const std::string &path) {
  // 100 rounds of 50 ms give the program about five seconds.
  for (int i = 0; i < 100; ++i) {
    std::string text = ReadWhole(path);
    if (text.find("done\n") != std::string::npos) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // After the time is up, whatever is there is returned, so the caller's failure message can show
  // it.
  return ReadWhole(path);
}

class ServerLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/server_launch_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = std::string(pattern) + "/";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // A stand-in program that writes what it was given and where it runs.
  void MakeRecorder(const std::string &path) {
    // The descriptor links are read before the braces redirect the shell's own output, or fd1
    // would name the report instead of what the launcher set up. The report is written under a
    // temporary name and then renamed, so a reader finds either no report or a whole one.
    WriteFile(path,
              "#!/bin/sh\n"
              "r='" +
                  dir_ +
                  "report'\n"
                  "fds=\"fd0=$(readlink /proc/$$/fd/0) fd1=$(readlink /proc/$$/fd/1)\"\n"
                  "fds=\"$fds fd2=$(readlink /proc/$$/fd/2)\"\n"
                  "[ -e /proc/$$/fd/9 ] && fds=\"$fds fd9=open\"\n"
                  "{ echo \"cwd=$(pwd)\"\n"
                  "  for a in \"$0\" \"$@\"; do echo \"arg=$a\"; done\n"
                  "  for f in $fds; do echo \"$f\"; done\n"
                  "  echo \"sid=$(ps -o sid= -p $$ | tr -d ' ')\"\n"
                  "  echo done; } > \"$r.tmp\" && mv \"$r.tmp\" \"$r\"\n",
              0755);
  }

  std::string dir_;
};

// The two flags tell whether an existing file is passed. An empty log stands for no log name
// given.
struct StartCase {
  bool server, license;
  const char *log;
  const char *message;
};

// The log file need not exist, since the server may create it: "server.log" is absent here and
// passes, and just an empty name is reported. A missing server is tested as a path to nothing, a
// missing license as an empty path.
TEST_F(ServerLaunchTest, StartChecksListEveryMissingItem) {
  WriteFile(dir_ + "kiv_lsrv", "", 0755);
  WriteFile(dir_ + "kiv.lic", "");
  const StartCase cases[] = {
      {true, true, "server.log", ""},
      {true, true, "", "Please check following file(s):\nserver log file"},
      {false, true, "x.log", "Please check following file(s):\nlicense server application"},
      {true, false, "", "Please check following file(s):\nlicense file\nserver log file"},
      {false, false, "",
       "Please check following file(s):\nlicense server application\nlicense file\n"
       "server log file"},
  };
  for (const StartCase &c : cases) {
    const std::string server = c.server ? dir_ + "kiv_lsrv" : dir_ + "missing";
    const std::string license = c.license ? dir_ + "kiv.lic" : std::string();
    const std::string log = *c.log ? dir_ + c.log : std::string();
    EXPECT_EQ(CheckStartPaths(server, license, log), c.message) << server << " " << license;
  }
}

// One message is returned, not a list. A license failure replaces a server failure, which in turn
// replaces a missing stop tool.
TEST_F(ServerLaunchTest, StopChecksReportTheLastFailure) {
  const std::string server = dir_ + "kiv_lsrv", license = dir_ + "kiv.lic";
  const std::string missing = dir_ + "nothing/kiv_lsrv";
  WriteFile(server, "", 0755);
  WriteFile(license, "");

  // The stop tool has not been created yet; it is looked for in the server's own directory.
  EXPECT_EQ(CheckStopPaths(server, license), "Cannot find executable file\n" + dir_ + "kiv_stop");
  WriteFile(dir_ + "kiv_stop", "", 0755);
  EXPECT_EQ(CheckStopPaths(server, license), "");
  // The stop tool is missing from that directory too, yet the message names the server.
  EXPECT_EQ(CheckStopPaths(missing, license), "Cannot find executable file\n" + missing);
  EXPECT_EQ(CheckStopPaths(server, ""), "Cannot find license file\n");
  EXPECT_EQ(CheckStopPaths(missing, dir_ + "no.lic"), "Cannot find license file\n" + dir_ + "no.lic");
}

TEST_F(ServerLaunchTest, MessagesHoldLongPathsWhole) {
  // A name of 3000 characters is longer than common file systems allow, so the lookup fails, but
  // the message must still hold the path uncut.
  const std::string long_path = dir_ + std::string(3000, 'x') + "/kiv_lsrv";
  WriteFile(dir_ + "kiv.lic", "");
  EXPECT_EQ(CheckStopPaths(long_path, dir_ + "kiv.lic"), "Cannot find executable file\n" + long_path);
}

// The directory keeps its final slash, so a file name can be appended directly. A path that ends
// in a slash has an empty file name.
TEST(ServerLocation, SplitsAtTheLastSlash) {
  struct Case {
    const char *path, *directory, *file_name, *stop_tool;
  } const cases[] = {
      {"/opt/lic/kiv_lsrv", "/opt/lic/", "kiv_lsrv", "/opt/lic/kiv_stop"},
      {"/kiv_lsrv", "/", "kiv_lsrv", "/kiv_stop"},
      {"bin/my server", "bin/", "my server", "bin/kiv_stop"},
      {"/opt/lic/", "/opt/lic/", "", "/opt/lic/kiv_stop"},
  };
  for (const auto &c : cases) {
    const ServerLocation where = LocateServer(c.path);
    EXPECT_EQ(where.directory, c.directory) << c.path;
    EXPECT_EQ(where.file_name, c.file_name) << c.path;
    EXPECT_EQ(StopToolPath(c.path), c.stop_tool) << c.path;
  }
}

TEST(ServerLocation, PathWithoutSlashIsInTheCurrentDirectory) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // In the root directory getcwd already ends in a slash, and a second one must not be added.
  const std::string expected = std::string(cwd) + (std::string(cwd) == "/" ? "" : "/");
  EXPECT_EQ(LocateServer("kiv_lsrv").directory, expected);
  EXPECT_EQ(LocateServer("kiv_lsrv").file_name, "kiv_lsrv");
  EXPECT_EQ(StopToolPath("kiv_lsrv"), expected + "kiv_stop");
}

// The comparison includes the slash after the directory: "/opt/licence.lic" and "/opt/lic" share
// letters with "/opt/lic/" but are not inside it and stay whole. A path typed as relative is
// passed on unchanged.
TEST(LaunchPlans, PathsInsideTheServersDirectoryBecomeRelative) {
  struct Case {
    const char *license, *log, *license_arg, *log_arg;
  } const cases[] = {
      {"/opt/lic/kiv.lic", "/opt/lic/server.log", "kiv.lic", "server.log"},
      {"/opt/lic/sub/a.lic", "/var/log/kiv.log", "sub/a.lic", "/var/log/kiv.log"},
      {"/opt/licence.lic", "/opt/lic", "/opt/licence.lic", "/opt/lic"},
      {"rel.lic", "/opt/lic/new.log", "rel.lic", "new.log"},
  };
  for (const auto &c : cases) {
    const LaunchPlan plan = PlanServerStart("/opt/lic/kiv_lsrv", c.license, c.log);
    EXPECT_EQ(plan.directory, "/opt/lic/");
    EXPECT_EQ(plan.program, "./kiv_lsrv");
    EXPECT_EQ(plan.argv, (std::vector<std::string>{"./kiv_lsrv", c.license_arg, c.log_arg}));
  }
}

// Unlike the server's start, a license inside the directory is not shortened here.
TEST(LaunchPlans, StopToolGetsTheLicensePathAsTyped) {
  const LaunchPlan plan = PlanStopTool("/opt/lic/kiv_lsrv", "/opt/lic/kiv.lic");
  EXPECT_EQ(plan.directory, "/opt/lic/");
  EXPECT_EQ(plan.program, "./kiv_stop");
  EXPECT_EQ(plan.argv, (std::vector<std::string>{"./kiv_stop", "/opt/lic/kiv.lic"}));
}

TEST_F(ServerLaunchTest, LaunchedProgramRunsDetachedOnDevNull) {
  const std::string server_dir = dir_ + "server dir/";
  mkdir(server_dir.c_str(), 0755);
  MakeRecorder(server_dir + "fake_server");
  // A descriptor the manager holds open must not reach the program.
  int held = open("/dev/zero", O_RDONLY);
  ASSERT_GE(held, 0);
  // dup2 makes a copy without the close-on-exec flag, so the launcher itself has to close number 9
  // in the child.
  ASSERT_EQ(dup2(held, 9), 9);

  const LaunchPlan plan = PlanServerStart(server_dir + "fake_server", server_dir + "kiv.lic", dir_ + "elsewhere.log");
  ASSERT_TRUE(LaunchDetached(plan, kStartForkError));
  // The first child is already collected and the program is not our child.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  // ECHILD means that no child exists at all; a child still running would make waitpid return 0.
  EXPECT_EQ(errno, ECHILD);
  close(9);
  close(held);

  const std::string report = WaitForReport(dir_ + "report");
  // pwd prints no final slash, so it is taken off the expected directory.
  EXPECT_NE(report.find("cwd=" + server_dir.substr(0, server_dir.size() - 1) + "\n"), std::string::npos) << report;
  // The license lies in the server's directory and is shortened; the log lies outside and keeps
  // its full path.
  EXPECT_NE(report.find("arg=./fake_server\narg=kiv.lic\narg=" + dir_ + "elsewhere.log\n"), std::string::npos)
      << report;
  for (const char *fd : {"fd0", "fd1", "fd2"})
    EXPECT_NE(report.find(std::string(fd) + "=/dev/null\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("fd9=open"), std::string::npos) << report;
  EXPECT_EQ(report.find("sid=" + std::to_string(getsid(0)) + "\n"), std::string::npos) << report;
  // Without this line the check above would also pass on a report that has no session entry.
  EXPECT_NE(report.find("sid="), std::string::npos) << report;
}

TEST_F(ServerLaunchTest, ServerPathWithoutSlashRunsFromTheCurrentDirectory) {
  MakeRecorder(dir_ + "fake_server");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  const LaunchPlan plan = PlanServerStart("fake_server", dir_ + "kiv.lic", "server.log");
  const bool launched = LaunchDetached(plan, kStartForkError);
  // The working directory belongs to the whole process, so it is restored before the launch result
  // is asserted. Planning and launching both have to happen before this, as the server path is
  // resolved against it.
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_TRUE(launched);
  const std::string report = WaitForReport(dir_ + "report");
  EXPECT_NE(report.find("cwd=" + dir_.substr(0, dir_.size() - 1) + "\n"), std::string::npos) << report;
  EXPECT_NE(report.find("arg=./fake_server\narg=kiv.lic\narg=server.log\n"), std::string::npos) << report;
}

// Fakes for the process calls; the counter is copied into each child.
int fork_calls;
// Counts from 1: the first call is made in the caller, the second in the first child. With 0 no
// call fails, because the counter is raised before the comparison.
int failing_fork_call;
pid_t FakeFork() {
  if (++fork_calls == failing_fork_call) {
    errno = EAGAIN;
    return -1;
  }
  return fork();
}
pid_t FailingSetsid() {
  errno = EPERM;
  return -1;
}
pid_t RealSetsidCall() { return setsid(); }

// Runs a launch with stderr sent to a file and returns what was written.
std::string LaunchCapturingStderr(const std::string &dir, const LaunchPlan &plan, const char *fork_error,
                                  const ProcessCalls &calls, bool *launched) {
  // The children inherit descriptor 2, so their messages land in this file. The launcher has
  // collected the first child when it returns, so a line written by that child is complete when
  // the file is read.
  const std::string path = dir + "stderr";
  int saved = dup(STDERR_FILENO);
  int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(file, STDERR_FILENO);
  close(file);
  *launched = LaunchDetached(plan, fork_error, calls);
  dup2(saved, STDERR_FILENO);
  close(saved);
  return ReadWhole(path);
}

// A failure after the first fork is reported by the child on stderr, while the caller still gets
// true. The session message is the same for start and stop; the fork message begins with the text
// passed as fork_error.
TEST_F(ServerLaunchTest, FailuresInTheChildWriteOneLine) {
  MakeRecorder(dir_ + "fake_server");
  const LaunchPlan plan = PlanServerStart(dir_ + "fake_server", "a.lic", "b.log");
  const std::string no_session =
      std::string("Error setsid ") + std::to_string(EPERM) + " -" + std::strerror(EPERM) + " \n";
  const std::string no_fork = std::to_string(EAGAIN) + " -" + std::strerror(EAGAIN) + " \n";
  struct Case {
    const char *fork_error;
    int failing_fork;
    bool session_fails;
    std::string line;
  } const cases[] = {
      {kStartForkError, 0, true, no_session},
      {kStopForkError, 0, true, no_session},
      {kStartForkError, 2, false, "Error forking " + no_fork},
      {kStopForkError, 2, false, "Error fork " + no_fork},
  };
  for (const Case &c : cases) {
    // Each launch leaves the caller's counter at 1, so without the reset the next case would fail
    // at the wrong fork.
    fork_calls = 0;
    failing_fork_call = c.failing_fork;
    const ProcessCalls calls = {FakeFork, c.session_fails ? FailingSetsid : RealSetsidCall};
    bool launched = false;
    EXPECT_EQ(LaunchCapturingStderr(dir_, plan, c.fork_error, calls, &launched), c.line);
    EXPECT_TRUE(launched);
  }
  // Gives a wrongly started program time to write its report before the absence is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_NE(access((dir_ + "report").c_str(), F_OK), 0) << "nothing may have been run";
}

TEST_F(ServerLaunchTest, FailedFirstForkLaunchesNothing) {
  MakeRecorder(dir_ + "fake_server");
  fork_calls = 0;
  failing_fork_call = 1;
  // Starts as true, so that a false can come from the launcher alone.
  bool launched = true;
  const std::string written = LaunchCapturingStderr(dir_, PlanServerStart(dir_ + "fake_server", "a", "b"),
                                                    kStartForkError, {FakeFork, RealSetsidCall}, &launched);
  EXPECT_FALSE(launched);
  EXPECT_EQ(written, "");
}

// The launch returns true although the program cannot be executed, because that happens after the
// forks. The working directory would be dir_, so a script that did run would create "ran" there.
TEST_F(ServerLaunchTest, ProgramThatCannotRunLeavesNoTrace) {
  WriteFile(dir_ + "not_executable", "#!/bin/sh\ntouch ran\n", 0644);
  ASSERT_TRUE(LaunchDetached(PlanServerStart(dir_ + "not_executable", "a", "b"), kStartForkError));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_NE(access((dir_ + "ran").c_str(), F_OK), 0);
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

}  // namespace
}  // namespace kiv::unix
