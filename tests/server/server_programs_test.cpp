// Runs the built kiv_lsrv, kiv_stop, kiv_query and kiv_client in a temporary
// directory, as the manager and the demo do.
#include <gtest/gtest.h>

#include "kiv_version.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kBin = KIV_BIN_DIR;

struct Result {
  int status = -1;  // exit status, or -1 when it did not end normally
  std::string out;
  std::string err;
};

std::string ReadFile(const fs::path &path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A final newline adds no empty line, and an unfinished last line counts as one.
std::vector<std::string> LinesOf(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The pointers refer into args, so the caller has to keep that vector alive and unchanged until
// the exec. The closing null is how execv finds the end.
std::vector<char *> ArgvOf(std::vector<std::string> &args) {
  std::vector<char *> argv;
  argv.reserve(args.size() + 1);
  for (std::string &arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return argv;
}

// Runs a program in dir to its end (killed after 20 s) and collects its output.
Result RunProgram(const fs::path &dir, std::vector<std::string> args) {
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
  std::vector<char *> argv = ArgvOf(args);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::close(out[0]), ::close(out[1]), ::close(err[0]), ::close(err[1]);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  Result result;
  auto deadline = std::chrono::steady_clock::now() + 20s;
  pollfd waiters[] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    // Wakes at least every 200 ms, so the deadline is looked at even when the program is silent.
    if (::poll(waiters, 2, 200) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // poll skips a negative fd, so a finished pipe stays in the array without being read again.
      // A hang-up sets revents as well; the read then returns 0 and the pipe is closed.
      if (waiters[i].fd < 0 || waiters[i].revents == 0) continue;
      char buffer[4096];
      ssize_t got = ::read(waiters[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        (i == 0 ? result.out : result.err).append(buffer, got);
      } else {
        ::close(waiters[i].fd);
        waiters[i].fd = -1;
        --open;
      }
    }
  }
  // A pipe still open here means that the deadline passed. A program ended by this signal is
  // reported as -1.
  if (open > 0) ::kill(pid, SIGKILL);
  for (pollfd &waiter : waiters)
    if (waiter.fd >= 0) ::close(waiter.fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// True when no reading of the log would take the line for an event.
bool HoldsNoLogMarker(const std::string &line) {
  for (const char *marker : {"Start at     :", "server shutdown @ ", "Authorized", "processing request",
                             "has expired! [", "waiting for request", "client ", "<app: "})
    if (line.find(marker) != std::string::npos) return false;
  return true;
}

// Asks more than whether the socket file exists: a file left by a dead server refuses the
// connection, so true means that something is listening.
bool CanConnect(const std::string &socketPath) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address was zeroed and one byte is kept back, so the path stays terminated even when it is
  // cut.
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  bool connected = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// Each test gets its own directory with a license file; every server it
// starts is stopped at the end, also when an assertion failed.
class ServerPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/server_programs_test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Two licenses of CADpro without a lease limit, and one of MeshGen whose lease runs out after
    // one second; the tests below count on these numbers.
    WriteLicense("# test license\nFEATURE CADpro 2\nFEATURE MeshGen 1 1\n");
  }

  void TearDown() override {
    for (pid_t pid : servers_) {
      // A result of 0 means the child is still running. One that has ended is reaped by this very
      // call and needs no signal.
      if (::waitpid(pid, nullptr, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
    fs::remove_all(dir_);
  }

  void WriteLicense(const std::string &text, const std::string &name = "kiv.lic") {
    std::ofstream(dir_ / name) << text;
  }

  // Where the socket is expected when the license file names none: the license path with .sock
  // added. It is absolute, as the programs print it that way.
  std::string SocketPath() const { return (dir_ / "kiv.lic.sock").string(); }

  // Starts kiv_lsrv in dir with the given arguments and waits until it
  // answers on socket (or has ended). Returns its pid.
  pid_t StartServer(std::vector<std::string> args, const std::string &socket) {
    // Each insert goes to the front, so the prefix ends up before the program and the program
    // before its arguments.
    args.insert(args.begin(), kBin + "/kiv_lsrv");
    args.insert(args.begin(), serverPrefix_.begin(), serverPrefix_.end());
    std::vector<char *> argv = ArgvOf(args);
    pid_t pid = ::fork();
    if (pid == 0) {
      // Appending keeps the output of all servers of one test in one file, so a test that looks at
      // a single server's words has to remove it in between.
      int out = ::open((dir_ / "server.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      ::dup2(out, 1);
      ::dup2(out, 2);
      if (::chdir(dir_.c_str()) != 0) ::_exit(126);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    // Entered before the wait, so TearDown also ends a server that never answers.
    servers_.push_back(pid);
    // Tries for up to 5 s. The check in the loop reaps a server that has ended, so its pid leaves
    // the list at once.
    for (int i = 0; i < 200 && !CanConnect(socket); ++i) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) {
        servers_.pop_back();
        ADD_FAILURE() << "kiv_lsrv ended at once: " << ReadFile(dir_ / "server.out");
        return -1;
      }
      std::this_thread::sleep_for(25ms);
    }
    return pid;
  }

  pid_t StartServer() { return StartServer({"kiv.lic", "server.log"}, SocketPath()); }

  // Waits (bounded) for a server of ours to end; its exit status or -1.
  int WaitForExit(pid_t pid) {
    // The bound is 5 s. A server still running after that and one ended by a signal both give -1.
    for (int i = 0; i < 200; ++i) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        // Once reaped, the pid may be given to another process, so TearDown must not find it in
        // the list.
        servers_.erase(std::remove(servers_.begin(), servers_.end(), pid), servers_.end());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(25ms);
    }
    return -1;
  }

  std::vector<std::string> LogLines(const std::string &name = "server.log") { return LinesOf(ReadFile(dir_ / name)); }

  Result Client(std::vector<std::string> args) {
    // Puts the program and the license in front, so a test names only the command and its
    // arguments. The license path is relative to dir_, where the program is run.
    args.insert(args.begin(), {kBin + "/kiv_client", "kiv.lic"});
    return RunProgram(dir_, args);
  }

  fs::path dir_;
  std::vector<pid_t> servers_;
  std::vector<std::string> serverPrefix_;  // runs the server through this command
};

// A connected client socket that the test holds open (idle, or filling the
// listen queue of a stalled server); closed at the end of its scope.
class RawClient {
 public:
  // With blocking off, connect fails at once when the listen queue is full instead of waiting for
  // a place; Connected then returns false.
  explicit RawClient(const std::string &socketPath, bool blocking = true) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | (blocking ? 0 : SOCK_NONBLOCK), 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient &) = delete;
  RawClient &operator=(const RawClient &) = delete;

  bool Connected() const { return connected_; }
  void Send(const std::string &text) { ASSERT_EQ(::write(fd_, text.data(), text.size()), ssize_t(text.size())); }
  // Everything up to the server's close; errorNumber is set when the read failed (a reset).
  std::string ReadAll(int &errorNumber) {
    std::string text;
    char buffer[4096];
    errorNumber = 0;
    for (;;) {
      pollfd waiter{fd_, POLLIN, 0};
      if (::poll(&waiter, 1, 10000) <= 0) return text;
      ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got < 0) errorNumber = errno;
      if (got <= 0) return text;
      text.append(buffer, got);
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(ServerPrograms, RenamesAnOldLogAndStopsWithTheShutdownLine) {
  std::ofstream(dir_ / "server.log") << "an older log\n";
  pid_t server = StartServer();
  ASSERT_GT(server, 0);

  // The prefix searched for ends in a dot, so the new server.log itself is not counted among the
  // renamed ones.
  std::vector<fs::path> renamed;
  for (const auto &entry : fs::directory_iterator(dir_))
    if (entry.path().filename().string().rfind("server.log.", 0) == 0) renamed.push_back(entry.path());
  ASSERT_EQ(renamed.size(), 1u);
  EXPECT_EQ(ReadFile(renamed[0]), "an older log\n");
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Start at     : ", 0), 0u) << lines[0];

  Result stop = RunProgram(dir_, {kBin + "/kiv_stop", "kiv.lic"});
  EXPECT_EQ(stop.status, 0) << stop.err;
  EXPECT_EQ(WaitForExit(server), 0);
  lines = LogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("server shutdown @ ", 0), 0u) << lines[1];
  EXPECT_FALSE(fs::exists(SocketPath()));

  // With the server gone, a second stop is a failure and names the socket it tried.
  Result again = RunProgram(dir_, {kBin + "/kiv_stop", "kiv.lic"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("no server answers on " + SocketPath()), std::string::npos) << again.err;
}

TEST_F(ServerPrograms, LogsCheckoutCheckinDenialAndExpiry) {
  ASSERT_GT(StartServer(), 0);
  Result first = Client({"checkout", "alice", "ws1", "CADpro"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "1\n");
  Result second = Client({"checkout", "bob", "ws2", "MeshGen"});
  EXPECT_EQ(second.out, "2\n");
  Result denied = Client({"checkout", "carol", "ws3", "MeshGen"});
  EXPECT_EQ(denied.status, 1);
  EXPECT_EQ(denied.out, "");
  EXPECT_EQ(denied.err, "kiv_client: denied: no free license of MeshGen\n");
  Result checkin = Client({"checkin", "1"});
  EXPECT_EQ(checkin.status, 0) << checkin.err;
  // Number 1 is no longer out, so giving it back twice is refused; this adds a request of just
  // three lines to the log.
  EXPECT_EQ(Client({"checkin", "1"}).status, 1);

  // MeshGen's lease lasts one second; its expiry line comes when it runs
  // out, after the denial that it caused.
  std::vector<std::string> lines;
  // Each round replaces lines, which makes the old iterator useless, so expiry is looked up anew
  // before the loop compares it again.
  auto expiry = lines.end();
  for (int i = 0; i < 120 && expiry == lines.end(); ++i) {
    std::this_thread::sleep_for(25ms);
    lines = LogLines();
    expiry = std::find_if(lines.begin(), lines.end(),
                          [](const std::string &line) { return line.find("has expired! [") != std::string::npos; });
  }
  ASSERT_NE(expiry, lines.end()) << ReadFile(dir_ / "server.log");
  EXPECT_EQ(expiry->rfind("user bob @ ws2 has expired! [2--", 0), 0u) << *expiry;
  // The start line and three requests of five lines take the indexes 0 to 15, so the expiry must
  // stand after carol's denial. Where it falls among the checkin lines depends on timing, so it is
  // taken out before the fixed list is compared.
  EXPECT_GT(expiry - lines.begin(), 15);
  lines.erase(expiry);

  // 24 lines: one for the start, five for each of four requests, and three for the checkin that
  // names no license out.
  const std::vector<std::string> expected = {"Start at     : ",
                                             "processing request",
                                             "client alice on ws1 requesting [1--",
                                             "<app: CADpro> startup @ ",
                                             "Authorized",
                                             "waiting for request",
                                             "processing request",
                                             "client bob on ws2 requesting [2--",
                                             "<app: MeshGen> startup @ ",
                                             "Authorized",
                                             "waiting for request",
                                             "processing request",
                                             "client carol on ws3 requesting [3--",
                                             "<app: MeshGen> startup @ ",
                                             "Denied: no free license of MeshGen",
                                             "waiting for request",
                                             "processing request",
                                             "client alice on ws1 requesting [1--",
                                             "<app: CADpro> shutdown @ ",
                                             "Authorized",
                                             "waiting for request",
                                             "processing request",
                                             "Denied: no license out under id 1",
                                             "waiting for request"};
  ASSERT_EQ(lines.size(), expected.size()) << ReadFile(dir_ / "server.log");
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(lines[i].rfind(expected[i], 0), 0u) << i << ": " << lines[i];

  // Number 4, because carol's denied request has used up 3, while the refused checkin took none.
  Result afterExpiry = Client({"checkout", "carol", "ws3", "MeshGen"});
  EXPECT_EQ(afterExpiry.out, "4\n") << afterExpiry.err;
}

TEST_F(ServerPrograms, QueryReportsTheServerUpAndDown) {
  // A server that is down is an answer, not an error: status 0, and the reason on standard output.
  Result down = RunProgram(dir_, {kBin + "/kiv_query", "kiv.lic"});
  EXPECT_EQ(down.status, 0);
  EXPECT_EQ(down.err, "");
  EXPECT_EQ(down.out,
            "License file : kiv.lic\n"
            "Socket       : " +
                SocketPath() +
                "\n"
                "Features     : 2\n"
                "  CADpro          2 licenses\n"
                "  MeshGen         1 license, a lease ends after 1 s\n"
                "Server       : not running (no server answers on " +
                SocketPath() + ")\n");

  ASSERT_GT(StartServer(), 0);
  ASSERT_EQ(Client({"checkout", "alice", "ws1", "CADpro"}).status, 0);
  Result up = RunProgram(dir_, {kBin + "/kiv_query", (dir_ / "kiv.lic").string()});
  EXPECT_EQ(up.status, 0);
  EXPECT_EQ(up.err, "");
  std::vector<std::string> lines = LinesOf(up.out);
  // Five lines describe the license file and its socket, one the server, two the use of the
  // features and one the license that is out.
  ASSERT_EQ(lines.size(), 9u) << up.out;
  EXPECT_EQ(lines[5], "Server       : running, 1 license in use");
  EXPECT_EQ(lines[6], "  CADpro          1 of 2 in use");
  EXPECT_EQ(lines[7], "  MeshGen         0 of 1 in use");
  EXPECT_EQ(lines[8].rfind("  #1    CADpro          alice on ws1 since ", 0), 0u) << lines[8];
}

TEST_F(ServerPrograms, ToolsExplainABadOrMissingLicenseFile) {
  WriteLicense("FEATURE CADpro 2\nFEATURE MeshGen lots\n", "bad.lic");
  struct Case {
    std::string program;
    std::string license;
    std::string message;
  } cases[] = {
      {"kiv_query", "missing.lic", "kiv_query: cannot open license file missing.lic: No such file or directory\n"},
      {"kiv_query", "bad.lic", "kiv_query: bad.lic:2: bad count \"lots\" (a whole number from 1 to 1000000)\n"},
      {"kiv_stop", "missing.lic", "kiv_stop: cannot open license file missing.lic: No such file or directory\n"},
      {"kiv_lsrv", "bad.lic", "kiv_lsrv: bad.lic:2: bad count \"lots\" (a whole number from 1 to 1000000)\n"},
      {"kiv_client", "missing.lic", "kiv_client: cannot open license file missing.lic: No such file or directory\n"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {kBin + "/" + c.program, c.license};
    // The missing arguments are filled in, so that each program gets past its usage check and
    // fails on the license file.
    if (c.program == "kiv_lsrv") args.push_back("server.log");
    if (c.program == "kiv_client") args.insert(args.end(), {"checkin", "1"});
    Result result = RunProgram(dir_, args);
    EXPECT_EQ(result.status, 1) << c.program;
    EXPECT_EQ(result.out, "") << c.program;
    EXPECT_EQ(result.err, c.message) << c.program;
  }
  // The refused server says why in the log it was given, and nothing else.
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(HoldsNoLogMarker(lines[0])) << lines[0];
  EXPECT_EQ(lines[0].rfind("kiv_lsrv did not start (", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("): bad.lic:2: bad count \"lots\""), std::string::npos) << lines[0];
}

TEST_F(ServerPrograms, SecondServerIsRefusedAndTouchesNothing) {
  pid_t first = StartServer();
  ASSERT_GT(first, 0);
  ASSERT_EQ(Client({"checkout", "alice", "ws1", "CADpro"}).status, 0);
  // Taken while the first server is idle, this is the text that the log must still begin with
  // after the refused starts.
  std::string log = ReadFile(dir_ / "server.log");

  Result second = RunProgram(dir_, {kBin + "/kiv_lsrv", "kiv.lic", "other.log"});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "kiv_lsrv: another server is already running on socket " + SocketPath() + "\n");
  std::vector<std::string> otherLog = LogLines("other.log");
  ASSERT_EQ(otherLog.size(), 1u);
  EXPECT_NE(otherLog[0].find("another server is already running on socket"), std::string::npos);
  Result sameLog = RunProgram(dir_, {kBin + "/kiv_lsrv", "kiv.lic", "server.log"});
  EXPECT_EQ(sameLog.status, 1);
  // Not renamed; the running server's lines stay as they were, the reason
  // follows them.
  std::string after = ReadFile(dir_ / "server.log");
  ASSERT_EQ(after.rfind(log, 0), 0u) << after;
  std::vector<std::string> added = LinesOf(after.substr(log.size()));
  ASSERT_EQ(added.size(), 1u) << after;
  EXPECT_TRUE(HoldsNoLogMarker(added[0])) << added[0];
  EXPECT_NE(added[0].find("another server is already running on socket"), std::string::npos);

  Result query = RunProgram(dir_, {kBin + "/kiv_query", "kiv.lic"});
  EXPECT_NE(query.out.find("running, 1 license in use"), std::string::npos) << query.out;
}

TEST_F(ServerPrograms, ServerAfterACrashTakesOverTheStaleSocket) {
  pid_t crashed = StartServer();
  ASSERT_GT(crashed, 0);
  ::kill(crashed, SIGKILL);
  // Here -1 stands for the end by a signal. SIGKILL gives the server no chance to remove its
  // socket, which sets up the restart.
  EXPECT_EQ(WaitForExit(crashed), -1);
  ASSERT_TRUE(fs::is_socket(SocketPath()));  // left behind

  pid_t restarted = StartServer();
  ASSERT_GT(restarted, 0);
  EXPECT_EQ(Client({"checkout", "alice", "ws1", "CADpro"}).out, "1\n");
  EXPECT_EQ(RunProgram(dir_, {kBin + "/kiv_stop", "kiv.lic"}).status, 0);
  EXPECT_EQ(WaitForExit(restarted), 0);
}

TEST_F(ServerPrograms, RefusesToReplaceAFileThatIsNoSocket) {
  // A plain file at the socket's path: binding there would need it removed, so its content is
  // checked after the refusal.
  std::ofstream(SocketPath()) << "precious\n";
  Result result = RunProgram(dir_, {kBin + "/kiv_lsrv", "kiv.lic", "server.log"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "kiv_lsrv: " + SocketPath() + " exists and is not a socket; will not replace it\n");
  EXPECT_EQ(ReadFile(SocketPath()), "precious\n");
}

TEST_F(ServerPrograms, NeverRenamesItsOwnFilesAsTheLog) {
  std::string license = ReadFile(dir_ / "kiv.lic");
  // The same file under another spelling, so comparing the two paths as text would miss it;
  // renaming it as an old log would take the license away.
  Result overLicense = RunProgram(dir_, {kBin + "/kiv_lsrv", "kiv.lic", "./kiv.lic"});
  EXPECT_EQ(overLicense.status, 1);
  EXPECT_EQ(overLicense.err, "kiv_lsrv: log file ./kiv.lic is the license file\n");
  EXPECT_EQ(ReadFile(dir_ / "kiv.lic"), license);

  Result overSocket = RunProgram(dir_, {kBin + "/kiv_lsrv", "kiv.lic", SocketPath()});
  EXPECT_EQ(overSocket.status, 1);
  EXPECT_EQ(overSocket.err, "kiv_lsrv: log file " + SocketPath() + " is the server's socket\n");
  EXPECT_FALSE(fs::exists(SocketPath()));
  // One entry is left, the license file: neither refusal may leave a log, a socket or a lock
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(ServerPrograms, SampleLogScriptMakesAFullLog) {
  Result made = RunProgram(dir_, {KIV_SERVER_SOURCE_DIR "/make-sample-log.sh", kBin, "demo"});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out, "demo/server.log\n");
  std::vector<std::string> lines = LogLines("demo/server.log");
  ASSERT_GT(lines.size(), 2u);
  EXPECT_EQ(lines.front().rfind("Start at     : ", 0), 0u);
  EXPECT_EQ(lines.back().rfind("server shutdown @ ", 0), 0u);
  // The numbers agree with each other: 7 startups and 5 shutdowns make 12 requests, of which 1 is
  // denied and 11 are authorized. Of the 6 licenses granted, 5 come back and 1 expires. The ">" in
  // the shutdown search leaves out the server's own shutdown line.
  auto count = [&](const std::string &text) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string &line) { return line.find(text) != std::string::npos; });
  };
  EXPECT_EQ(count("Denied: "), 1);
  EXPECT_EQ(count("has expired! ["), 1);
  EXPECT_EQ(count("startup @ "), 7);
  EXPECT_EQ(count("> shutdown @ "), 5);
  EXPECT_EQ(count("Authorized"), 11);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "demo"), fs::directory_iterator()), 1);
}

TEST_F(ServerPrograms, TermSignalEndsTheServerCleanly) {
  // In the second round the log of the first is already there; two lines again show that it was
  // moved away and not added to.
  for (int signalNumber : {SIGTERM, SIGINT}) {
    pid_t server = StartServer();
    ASSERT_GT(server, 0);
    ::kill(server, signalNumber);
    EXPECT_EQ(WaitForExit(server), 0);
    std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("server shutdown @ ", 0), 0u);
    EXPECT_FALSE(fs::exists(SocketPath()));
  }
}

TEST_F(ServerPrograms, TakesAbsolutePathsAndAnotherSocket) {
  fs::create_directories(dir_ / "lic" / "run");
  // The SOCKET path is relative and is expected beside the license file, not in the working
  // directory: the tools below run in / and still find the server.
  WriteLicense("SOCKET run/kiv.sock\nFEATURE CADpro 1\n", "lic/kiv.lic");
  std::string license = (dir_ / "lic" / "kiv.lic").string();
  std::string log = (dir_ / "lic" / "server.log").string();
  std::string socket = (dir_ / "lic" / "run" / "kiv.sock").string();
  pid_t server = StartServer({license, log}, socket);
  ASSERT_GT(server, 0);
  Result granted = RunProgram("/", {kBin + "/kiv_client", license, "checkout", "u", "m", "CADpro"});
  EXPECT_EQ(granted.out, "1\n") << granted.err;
  EXPECT_EQ(RunProgram("/", {kBin + "/kiv_stop", license}).status, 0);
  EXPECT_EQ(WaitForExit(server), 0);
  EXPECT_EQ(LinesOf(ReadFile(log)).size(), 7u);
}

// Options count only before the license path, so a manager passing two
// paths always starts a server, whatever the log path looks like.
TEST_F(ServerPrograms, LogPathsThatLookLikeOptionsAreServed) {
  const std::vector<std::vector<std::string>> commandLines = {
      {"kiv.lic", "-h"},
      {"kiv.lic", "--help"},
      {"kiv.lic", "--version"},
      {"--", "kiv.lic", "-x"},
  };
  // Log names such as -h are files in dir_ here. Each round removes the log and server.out, so the
  // next one checks only its own server's output and finds no old log to rename.
  for (const auto &args : commandLines) {
    const std::string &log = args.back();
    pid_t server = StartServer(args, SocketPath());
    ASSERT_GT(server, 0) << log;
    EXPECT_EQ(RunProgram(dir_, {kBin + "/kiv_stop", "kiv.lic"}).status, 0) << log;
    EXPECT_EQ(WaitForExit(server), 0) << log;
    const std::string said = ReadFile(dir_ / "server.out");
    EXPECT_NE(said.find("serving on " + SocketPath() + ", log " + log + "\n"), std::string::npos) << said;
    EXPECT_EQ(said.find("usage"), std::string::npos) << said;
    EXPECT_EQ(LinesOf(ReadFile(dir_ / log)).size(), 2u) << log;
    fs::remove(dir_ / log);
    fs::remove(dir_ / "server.out");
  }
  // A license path beginning with "-" is reached through "--".
  fs::rename(dir_ / "kiv.lic", dir_ / "-kiv.lic");
  EXPECT_EQ(RunProgram(dir_, {kBin + "/kiv_query", "--", "-kiv.lic"}).status, 0);
}

TEST_F(ServerPrograms, EveryProgramAnswersVersionAndRefusesUnknownOptions) {
  for (const char *program : {"kiv_lsrv", "kiv_stop", "kiv_query", "kiv_client"}) {
    Result version = RunProgram(dir_, {kBin + "/" + program, "--version"});
    EXPECT_EQ(version.status, 0) << program;
    EXPECT_EQ(
        version.out.rfind(std::string(program) + " (KIV License Server Manager) " + kiv::ReleaseVersion() + "\n", 0),
        0u)
        << version.out;
    EXPECT_NE(version.out.find("\nBuilt from "), std::string::npos) << version.out;
    EXPECT_EQ(RunProgram(dir_, {kBin + "/" + program, "-h"}).status, 0) << program;

    // Status 2 marks a wrong command line, while 1 is for a command that was understood and
    // failed. The option is quoted without its value: "--help=yes" is shown as '--help'.
    for (const char *wrong : {"-x", "--bogus", "--help=yes"}) {
      Result refused = RunProgram(dir_, {kBin + "/" + program, wrong, "kiv.lic"});
      EXPECT_EQ(refused.status, 2) << program << " " << wrong;
      EXPECT_EQ(refused.out, "") << program << " " << wrong;
      const std::string shown = std::string(wrong).substr(0, std::string(wrong).find('='));
      EXPECT_EQ(refused.err.rfind(std::string(program) + ": unknown option '" + shown + "'\n", 0), 0u) << refused.err;
    }
  }
}

TEST_F(ServerPrograms, EveryProgramHasHelpAndUsage) {
  // Besides wrong counts, the table has arguments of the right number but of a bad form: an empty
  // path, a user name with a blank or equal to a log marker, the number 0, and a number with a
  // letter behind it. They must be refused before anything is started, which the check for a.log
  // at the end confirms.
  struct Case {
    std::string program;
    std::vector<std::string> wrongArguments;
  } cases[] = {
      {"kiv_lsrv", {"kiv.lic"}},
      {"kiv_lsrv", {"kiv.lic", "a.log", "b.log"}},
      {"kiv_lsrv", {"", "a.log"}},
      {"kiv_stop", {}},
      {"kiv_stop", {"kiv.lic", "more"}},
      {"kiv_query", {}},
      {"kiv_client", {"kiv.lic"}},
      {"kiv_client", {"kiv.lic", "borrow", "a", "b", "c"}},
      {"kiv_client", {"kiv.lic", "checkout", "a", "b"}},
      {"kiv_client", {"kiv.lic", "checkout", "a b", "m", "CADpro"}},
      {"kiv_client", {"kiv.lic", "checkout", "Authorized", "m", "CADpro"}},
      {"kiv_client", {"kiv.lic", "checkin", "0"}},
      {"kiv_client", {"kiv.lic", "checkin", "7x"}},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {kBin + "/" + c.program};
    args.insert(args.end(), c.wrongArguments.begin(), c.wrongArguments.end());
    Result wrong = RunProgram(dir_, args);
    EXPECT_EQ(wrong.status, 2) << c.program << " " << c.wrongArguments.size();
    EXPECT_NE(wrong.err.find("usage: " + c.program), std::string::npos) << wrong.err;
    EXPECT_EQ(wrong.out, "");

    Result help = RunProgram(dir_, {kBin + "/" + c.program, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: " + c.program, 0), 0u) << help.out;
  }
  EXPECT_FALSE(fs::exists(dir_ / "a.log"));
}

TEST_F(ServerPrograms, ToolsGiveUpOnAStalledServerWithAFullListenQueue) {
  pid_t server = StartServer();
  ASSERT_GT(server, 0);
  // A stopped server accepts nothing, but the kernel goes on queueing connections for it until the
  // listen queue is full.
  ASSERT_EQ(::kill(server, SIGSTOP), 0);
  std::vector<std::unique_ptr<RawClient>> queue;
  // The last client in the vector is the one that found no room; 1000 is only a bound against a
  // queue that never fills.
  while (queue.size() < 1000) {
    queue.push_back(std::make_unique<RawClient>(SocketPath(), false));
    if (!queue.back()->Connected()) break;
  }
  ASSERT_LT(queue.size(), 1000u) << "the listen queue never filled";
  // Without WUNTRACED a stopped child counts as running, so 0 shows that the server has not ended.
  ASSERT_EQ(::waitpid(server, nullptr, WNOHANG), 0) << "kiv_lsrv ended: " << ReadFile(dir_ / "server.out");

  auto start = std::chrono::steady_clock::now();
  Result query = RunProgram(dir_, {kBin + "/kiv_query", "kiv.lic"});
  double queryTook = SecondsSince(start);
  EXPECT_EQ(query.status, 0);
  EXPECT_NE(query.out.find("Server       : not answering (the server does not answer on " + SocketPath()),
            std::string::npos)
      << query.out;
  // This bound and the one for kiv_stop lie below the 20 s after which RunProgram would kill the
  // tool, so the tool must have given up by itself.
  EXPECT_LT(queryTook, 8.0);

  start = std::chrono::steady_clock::now();
  Result stop = RunProgram(dir_, {kBin + "/kiv_stop", "kiv.lic"});
  double stopTook = SecondsSince(start);
  EXPECT_EQ(stop.status, 1);
  EXPECT_EQ(stop.err.rfind("kiv_stop: the server does not answer on " + SocketPath(), 0), 0u) << stop.err;
  EXPECT_LT(stopTook, 13.0);

  // Closing the waiting clients and waking the server must be enough for it to work through the
  // dead connections and take the stop.
  queue.clear();
  ::kill(server, SIGCONT);
  EXPECT_EQ(RunProgram(dir_, {kBin + "/kiv_stop", "kiv.lic"}).status, 0);
  EXPECT_EQ(WaitForExit(server), 0);
}

TEST_F(ServerPrograms, ABusyServerSaysSoWithoutAResetAndServesOnceIdleClientsAreGone) {
  pid_t server = StartServer();
  ASSERT_GT(server, 0);
  // All of them wait in the listen queue and are taken in at one wake-up,
  // behind a client that has already gone: that one holds no slot.
  ::kill(server, SIGSTOP);
  { RawClient gone(SocketPath()); }
  std::vector<std::unique_ptr<RawClient>> idle;
  // These 32 are expected to take all the places the server has, so the client after them is
  // turned away.
  for (int i = 0; i < 32; ++i) {
    idle.push_back(std::make_unique<RawClient>(SocketPath()));
    ASSERT_TRUE(idle.back()->Connected());
  }
  ::kill(server, SIGCONT);
  std::this_thread::sleep_for(300ms);  // all of them taken in

  RawClient extra(SocketPath());
  extra.Send("STATUS\n");
  int readError = 0;
  // On Linux, closing a Unix socket with unread input makes the peer's read fail with a reset. The
  // client has sent STATUS, so a server that closed without reading it would spoil its own answer;
  // the error number must stay 0.
  EXPECT_EQ(extra.ReadAll(readError), "ERROR server busy\n");
  EXPECT_EQ(readError, 0) << std::strerror(readError);

  Result busy = RunProgram(dir_, {kBin + "/kiv_query", "kiv.lic"});
  EXPECT_NE(busy.out.find("Server       : busy (the server on " + SocketPath() + " is busy"), std::string::npos)
      << busy.out;
  Result client = this->Client({"checkout", "alice", "ws1", "CADpro"});
  EXPECT_EQ(client.status, 1);
  EXPECT_NE(client.err.find("is busy"), std::string::npos) << client.err;

  // Idle clients are let go after 5 s; then the server answers again.
  std::this_thread::sleep_for(5500ms);
  Result served = RunProgram(dir_, {kBin + "/kiv_query", "kiv.lic"});
  EXPECT_NE(served.out.find("Server       : running, 0 licenses in use"), std::string::npos) << served.out;
}

TEST_F(ServerPrograms, ClientsThatNeverReadHoldUpNobodyAndAnyAnswerIsRead) {
  // 19,000 features with long names: the STATUS answer is over 1 MiB.
  std::string license;
  for (int i = 0; i < 19000; ++i) {
    // Each name is padded to 40 characters, so a line has 51 bytes and all 19,000 make 969,000,
    // below the 1 MiB checked next.
    std::string name = "Feature" + std::to_string(100000 + i);
    license += "FEATURE " + name + std::string(40 - name.size(), 'x') + " 1\n";
  }
  ASSERT_LT(license.size(), 1024u * 1024u);
  WriteLicense(license);
  ASSERT_GT(StartServer(), 0);

  // As many as one user may have served beside a query of theirs.
  std::vector<std::unique_ptr<RawClient>> stalled;
  for (int i = 0; i < 7; ++i) {
    stalled.push_back(std::make_unique<RawClient>(SocketPath()));
    // Sent but never read: the answer is larger than a socket buffer normally holds, so the server
    // is left with unsent data for each of the seven.
    stalled.back()->Send("STATUS\n");
  }
  std::this_thread::sleep_for(200ms);
  auto start = std::chrono::steady_clock::now();
  Result query = RunProgram(dir_, {kBin + "/kiv_query", "kiv.lic"});
  double took = SecondsSince(start);
  EXPECT_EQ(query.status, 0);
  EXPECT_NE(query.out.find("Features     : 19000\n"), std::string::npos);
  EXPECT_NE(query.out.find("Server       : running, 0 licenses in use\n"), std::string::npos)
      << query.out.substr(0, 300);
  // The last feature is i = 18999, so its number is 118999; the 13 characters of the name take 27
  // more to reach 40. Finding it in both lists shows that the answer was read to its end.
  std::string lastName = "Feature118999" + std::string(27, 'x');
  EXPECT_NE(query.out.find("  " + lastName + " 1 license\n"), std::string::npos);
  EXPECT_NE(query.out.find("  " + lastName + " 0 of 1 in use\n"), std::string::npos);
  // Seven clients stalling the loop 2 s each would take 14 s.
  EXPECT_LT(took, 5.0);
}

TEST_F(ServerPrograms, OnlyTheServersUserCanHoldItsLock) {
  // mkdtemp makes the directory private to its owner. Once it is opened up, the folder no longer
  // hides the lock file, so the refusal below comes from the file's own mode.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  std::string lockPath = SocketPath() + ".lock";
  // A lock file left open to everybody by an older server is restricted.
  std::ofstream(lockPath).close();
  fs::permissions(lockPath, fs::perms(0644));
  pid_t server = StartServer();
  ASSERT_GT(server, 0);
  // The server must narrow 0644 to 0600, as even a reader could take a shared flock and so keep
  // the server from its own lock.
  EXPECT_EQ(fs::status(lockPath).permissions() & fs::perms::mask, fs::perms(0600));
  // Another user cannot even open it, so cannot keep a server from starting.
  Result other = RunProgram(dir_, {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                   "/usr/bin/flock", "--shared", "--nonblock", lockPath, "true"});
  EXPECT_NE(other.status, 0);
  EXPECT_NE(other.err.find("Permission denied"), std::string::npos) << other.err;
  EXPECT_EQ(RunProgram(dir_, {kBin + "/kiv_stop", "kiv.lic"}).status, 0);
  EXPECT_EQ(WaitForExit(server), 0);
  // Gone with the server, so that the next one, of whatever user, makes its own.
  EXPECT_FALSE(fs::exists(lockPath));

  // Held by a process of the server's user that serves nothing: said so.
  std::ofstream(lockPath).close();
  // flock needs no write access, so a read-only descriptor will do. The lock belongs to this open
  // file and goes when it is closed after the run.
  int holder = ::open(lockPath.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(holder, LOCK_SH), 0);
  Result refused = RunProgram(dir_, {kBin + "/kiv_lsrv", "kiv.lic", "server.log"});
  ::close(holder);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "kiv_lsrv: lock file " + lockPath + " is held by a process that serves nothing on socket " +
                             SocketPath() + " (a server still starting or stopping, or another program)\n");

  // A user who may not write to the socket is told that, not "not running".
  mode_t oldMask = ::umask(022);
  // Connecting to a Unix socket needs write permission on it, and a mask of 022 takes that from
  // other users. The mask is inherited at fork, so it is set around the start and put back after.
  pid_t again = StartServer();
  ::umask(oldMask);
  ASSERT_GT(again, 0);
  // The other user must be able to read the license file, or the query would fail before it tries
  // the socket.
  fs::permissions(dir_ / "kiv.lic", fs::perms(0644));
  Result denied = RunProgram(
      dir_, {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kBin + "/kiv_query", "kiv.lic"});
  EXPECT_NE(denied.out.find("Server       : not reachable (no permission to use the server's socket " + SocketPath() +
                            ": Permission denied)"),
            std::string::npos)
      << denied.out << denied.err;
}

// Where another user may create files that the server's user cannot
// remove, the lock could be taken first: the server refuses and names the
// way out. A lock file another user left is named with what to do.
TEST_F(ServerPrograms, TheLockIsKeptOnlyWhereNoOtherUserCanTakeItFirst) {
  fs::permissions(dir_, fs::perms(0755));
  fs::create_directory(dir_ / "shared");
  // The sticky bit lets everybody create files here but only the owner of a file or of the folder
  // remove them, so user 65534 could not clear away a lock someone else made first.
  fs::permissions(dir_ / "shared", fs::perms(01777));
  WriteLicense("SOCKET shared/kiv.sock\nFEATURE CADpro 1\n");
  fs::permissions(dir_ / "kiv.lic", fs::perms(0644));
  Result refused = RunProgram(dir_, {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                     kBin + "/kiv_lsrv", "kiv.lic", "shared/server.log"});
  EXPECT_EQ(refused.status, 1);
  const std::string folder = (dir_ / "shared").string();
  EXPECT_EQ(refused.err.rfind("kiv_lsrv: the socket's folder " + folder + " is shared", 0), 0u) << refused.err;
  EXPECT_NE(refused.err.find("such as SOCKET /run/kiv/kiv.sock\n"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(dir_ / "shared/kiv.sock.lock"));

  WriteLicense("FEATURE CADpro 1\n");
  std::string lockPath = SocketPath() + ".lock";
  std::ofstream(lockPath).close();
  // Giving a file to another user takes root's privilege, as do the setpriv runs.
  ASSERT_EQ(::chown(lockPath.c_str(), 65534, 65534), 0);
  Result foreign = RunProgram(dir_, {kBin + "/kiv_lsrv", "kiv.lic", "server.log"});
  EXPECT_EQ(foreign.status, 1);
  EXPECT_EQ(foreign.err, "kiv_lsrv: lock file " + lockPath +
                             " belongs to another user (left by a server of theirs that did not end cleanly, or "
                             "made by them); remove it to start the server\n");
}

// A process of another user that keeps as many connections open as it can,
// opening a new one whenever the server lets one go; it runs until the
// test closes `stop`.
pid_t StartConnectionHog(const std::string &socketPath, int ready[2], int stop[2]) {
  pid_t pid = ::fork();
  if (pid != 0) {
    ::close(ready[1]);
    ::close(stop[0]);
    return pid;
  }
  ::close(ready[0]);
  ::close(stop[1]);
  // Groups and group id go first, because the right to change them is lost with the user id.
  if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
    ::_exit(1);
  std::vector<pollfd> held;
  // False when the queue is full or the server cannot be reached; the socket is non-blocking, so
  // neither holds the process up.
  auto connectOne = [&] {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
      ::close(fd);
      return false;
    }
    held.push_back({fd, POLLIN, 0});
    return true;
  };
  while (held.size() < 200 && connectOne()) {
  }
  if (::write(ready[1], "r", 1) != 1) ::_exit(1);
  for (;;) {
    // The stop pipe is watched as the last entry and taken out again before the sweep, so it is
    // never mistaken for a connection. Closing its write end shows as a hang-up. The 50 ms limit
    // makes the process try for new connections even when nothing happens on the old ones.
    held.push_back({stop[0], POLLIN, 0});
    ::poll(held.data(), held.size(), 50);
    if (held.back().revents != 0) ::_exit(0);
    held.pop_back();
    for (pollfd &waiter : held) {
      char buffer[256];
      // Answers from the server are read and thrown away. An end or an error marks the entry with
      // -1 for the erase after the loop, since removing it here would upset the iteration.
      if (waiter.revents != 0 && ::read(waiter.fd, buffer, sizeof buffer) <= 0) {
        ::close(waiter.fd);
        waiter.fd = -1;
      }
    }
    held.erase(std::remove_if(held.begin(), held.end(), [](const pollfd &waiter) { return waiter.fd < 0; }),
               held.end());
    while (held.size() < 200 && connectOne()) {
    }
  }
}

TEST_F(ServerPrograms, AUserWhoHoldsEveryConnectionItCanLeavesTheOthersServed) {
  fs::permissions(dir_, fs::perms(0755));
  mode_t oldMask = ::umask(0);  // a socket every user may use
  pid_t server = StartServer();
  ::umask(oldMask);
  ASSERT_GT(server, 0);
  int ready[2], stop[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(stop), 0);
  pid_t hog = StartConnectionHog(SocketPath(), ready, stop);
  char byte = 0;
  pollfd waiter{ready[0], POLLIN, 0};
  ASSERT_EQ(::poll(&waiter, 1, 10000), 1);
  // The byte comes after the hog's first round of connecting; 0 from the read would mean that it
  // ended before.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the other user could not connect";
  std::this_thread::sleep_for(200ms);  // the server has taken in what it takes

  // Five queries in a row, as a single one might slip in while the server happens to have a place
  // free.
  for (int i = 0; i < 5; ++i) {
    Result query = RunProgram(dir_, {kBin + "/kiv_query", "kiv.lic"});
    EXPECT_NE(query.out.find("Server       : running, "), std::string::npos) << i << ": " << query.out;
  }
  EXPECT_EQ(Client({"checkout", "alice", "ws1", "CADpro"}).out, "1\n");
  ::close(stop[1]);
  ::close(ready[0]);
  int status = 0;
  ::waitpid(hog, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(RunProgram(dir_, {kBin + "/kiv_stop", "kiv.lic"}).status, 0);
}

// The package's program directory holds server.log as a link to the log
// folder: the file it names is renamed and made anew, the link stays.
// Another user's link is not followed so: the server writes on through it.
TEST_F(ServerPrograms, ALogPathThatIsALinkOfTheServersUserStandsForItsFile) {
  fs::create_directories(dir_ / "logs");
  std::ofstream(dir_ / "logs/server.log") << "the older log\n";
  fs::create_symlink("logs/server.log", dir_ / "server.log");
  pid_t server = StartServer();
  ASSERT_GT(server, 0);
  EXPECT_EQ(RunProgram(dir_, {kBin + "/kiv_stop", "kiv.lic"}).status, 0);
  EXPECT_EQ(WaitForExit(server), 0);
  EXPECT_TRUE(fs::is_symlink(dir_ / "server.log"));
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(dir_ / "logs")) names.push_back(entry.path().filename().string());
  // The fresh log and the renamed one, in whatever order the directory lists them.
  ASSERT_EQ(names.size(), 2u);
  std::vector<std::string> lines = LogLines("logs/server.log");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("Start at     : ", 0), 0u);
  std::string renamed = names[0] == "server.log" ? names[1] : names[0];
  EXPECT_EQ(ReadFile(dir_ / "logs" / renamed), "the older log\n");

  // lchown changes the owner of the link and not of the file behind it.
  ASSERT_EQ(::lchown((dir_ / "server.log").c_str(), 65534, 65534), 0);
  server = StartServer();
  ASSERT_GT(server, 0);
  EXPECT_EQ(RunProgram(dir_, {kBin + "/kiv_stop", "kiv.lic"}).status, 0);
  EXPECT_EQ(WaitForExit(server), 0);
  // Two lines from the first server and two from the second; a rename would have left just 2.
  EXPECT_EQ(LogLines("logs/server.log").size(), 4u);  // appended, nothing renamed
}

TEST_F(ServerPrograms, ACharacterDeviceAsLogIsWrittenNotReplaced) {
  // Renaming the device as an old log would break it for the whole machine, so its kind is checked
  // while the server runs and after it has stopped.
  pid_t server = StartServer({"kiv.lic", "/dev/null"}, SocketPath());
  ASSERT_GT(server, 0);
  EXPECT_EQ(Client({"checkout", "alice", "ws1", "CADpro"}).out, "1\n");
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_EQ(RunProgram(dir_, {kBin + "/kiv_stop", "kiv.lic"}).status, 0);
  EXPECT_EQ(WaitForExit(server), 0);
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_EQ(ReadFile(dir_ / "server.out").find("renamed"), std::string::npos);
}

TEST_F(ServerPrograms, AFileSizeLimitNeitherKillsTheServerNorTearsItsLeases) {
  // ulimit -f counts 512-byte blocks: the log may hold 1,024 bytes.
  serverPrefix_ = {"/bin/sh", "-c", "ulimit -f 2 && exec \"$0\" \"$@\""};
  pid_t server = StartServer();
  ASSERT_GT(server, 0);
  for (int i = 1; i <= 2; ++i)
    EXPECT_EQ(Client({"checkout", "user" + std::to_string(i), "ws", "CADpro"}).out, std::to_string(i) + "\n");
  // Requests for an unknown feature hold no license, but their lines push the log past the limit.
  for (int i = 3; i <= 30; ++i) Client({"checkout", "user" + std::to_string(i), "ws", "Nothing"});
  // A write past the limit raises SIGXFSZ, which by default ends the process. Signal 0 sends
  // nothing and only checks that the pid exists; the query after it shows that the server still
  // answers and has kept both licenses.
  EXPECT_EQ(::kill(server, 0), 0);  // still there
  Result query = RunProgram(dir_, {kBin + "/kiv_query", "kiv.lic"});
  EXPECT_NE(query.out.find("Server       : running, 2 licenses in use"), std::string::npos) << query.out;
  EXPECT_LE(fs::file_size(dir_ / "server.log"), 1024u);
  EXPECT_EQ(ReadFile(dir_ / "server.log").rfind("Start at     : ", 0), 0u);
  // The lines the file never took are no success: both say so.
  Result stop = RunProgram(dir_, {kBin + "/kiv_stop", "kiv.lic"});
  EXPECT_EQ(stop.status, 3);
  EXPECT_NE(stop.err.find("kiv_stop: server stopped, but "), std::string::npos) << stop.err;
  EXPECT_EQ(WaitForExit(server), 3);
}

}  // namespace
