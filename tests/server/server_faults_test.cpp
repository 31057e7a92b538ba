// kiv_lsrv against a disk that fills up and a system log that the test
// reads: the test runs in a mount namespace of its own, with a small tmpfs
// for the log and a /dev whose "log" socket is the test's. As root it only
// needs a new mount namespace; as another user it takes a user namespace too.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kBin = KIV_BIN_DIR;

// A missing or unreadable file gives an empty string too, so a comparison with "" does not show
// that the file exists.
std::string ReadFile(const fs::path &path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Does not create the file, and counts a short write as a failure. The whole text goes out at once
// because the kernel takes a uid_map or gid_map in a single write and refuses a second.
bool WriteText(const std::string &path, const std::string &text) {
  int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  ::close(fd);
  return ok;
}

// Private mounts for this process and its children.
std::string EnterPrivateMounts() {
  if (::geteuid() != 0) {
    // Both ids are read before unshare: inside the new user namespace they show as the overflow id
    // until the maps are written.
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
      return std::string("cannot make a user and mount namespace: ") + std::strerror(errno);
    // Without privilege outside the namespace, the kernel accepts gid_map only after setgroups has
    // been denied, so this has to come first.
    WriteText("/proc/self/setgroups", "deny");
    // One id is mapped: for uid 1000 the text is "0 1000 1", which makes the test root inside the
    // namespace while its files still belong to 1000 outside.
    if (!WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
      return "cannot map the user into its namespace";
  } else if (::unshare(CLONE_NEWNS) != 0) {
    return std::string("cannot make a mount namespace: ") + std::strerror(errno);
  }
  // A new mount namespace may start with mounts that are still shared with the old one. Making the
  // whole tree private keeps the tmpfs over /dev from spreading to the host, so this must come
  // before the tests mount anything.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("cannot make the mounts private: ") + std::strerror(errno);
  return "";
}

struct Result {
  int status = -1;
  std::string err;
};

// Runs a program in dir to its end; standard error collected.
Result RunProgram(const fs::path &dir, std::vector<std::string> args) {
  int err[2];
  if (::pipe(err) != 0) return {};
  std::vector<char *> argv;
  argv.reserve(args.size() + 1);
  for (std::string &arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(err[1], 2);
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 1);
    ::close(err[0]);
    ::close(err[1]);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(err[1]);
  Result result;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(err[0], buffer, sizeof buffer)) > 0) result.err.append(buffer, got);
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Why the private mounts could not be made, when they could not: the
// tests are then skipped with that reason.
std::string mountFailure;

class ServerFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip leaves SetUp at once, but gtest still calls TearDown, which therefore makes the same
    // check.
    if (!mountFailure.empty()) GTEST_SKIP() << "needs private mounts: " << mountFailure;
    char pattern[] = "/tmp/server_faults_test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::ofstream(dir_ / "kiv.lic") << "FEATURE CADpro 5\n";
    fs::create_directory(dir_ / "disk");
    ASSERT_EQ(::mount("tmpfs", (dir_ / "disk").c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    mountedDisk_ = true;
    // A failed ASSERT inside ReplaceDevLog returns only from that method; the wrapper makes SetUp
    // stop as well.
    ASSERT_NO_FATAL_FAILURE(ReplaceDevLog());
  }

  // The order matters: the server goes first, then the mounts, and the directory last. While
  // realdev is still bound, remove_all would walk into the real device directory; while /dev is
  // covered, later tests in this process would not see the real devices.
  void TearDown() override {
    if (!mountFailure.empty()) return;
    if (server_ > 0) {
      ::kill(server_, SIGKILL);
      ::waitpid(server_, nullptr, 0);
    }
    if (syslog_ >= 0) ::close(syslog_);
    if (mountedDev_) {
      ::umount2("/dev/null", MNT_DETACH);
      ::umount2("/dev", MNT_DETACH);
      ::umount2((dir_ / "realdev").c_str(), MNT_DETACH);
    }
    if (mountedDisk_) ::umount2((dir_ / "disk").c_str(), MNT_DETACH);
    fs::remove_all(dir_);
  }

  // A /dev of our own: its "log" is the test's socket, its "null" the real one.
  void ReplaceDevLog() {
    fs::create_directory(dir_ / "realdev");
    // The real /dev stays reachable under realdev after the tmpfs covers it; that is where the
    // null device is taken from.
    ASSERT_EQ(::mount("/dev", (dir_ / "realdev").c_str(), nullptr, MS_BIND | MS_REC, nullptr), 0)
        << std::strerror(errno);
    ASSERT_EQ(::mount("tmpfs", "/dev", "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    mountedDev_ = true;
    std::ofstream("/dev/null").close();
    ASSERT_EQ(::mount((dir_ / "realdev/null").c_str(), "/dev/null", nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    // Non-blocking, so that SyslogMessages can read until the queue is empty instead of waiting
    // for another message.
    syslog_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    ASSERT_EQ(::bind(syslog_, reinterpret_cast<sockaddr *>(&address), sizeof address), 0) << std::strerror(errno);
  }

  // The messages sent to the system log so far, one per line.
  std::string SyslogMessages() {
    char buffer[4096];
    ssize_t got;
    while ((got = ::recv(syslog_, buffer, sizeof buffer, 0)) > 0) received_ += std::string(buffer, got) + "\n";
    return received_;
  }

  void StartServer(const std::string &log) {
    server_ = ::fork();
    if (server_ == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      if (::chdir(dir_.c_str()) != 0) ::_exit(126);
      ::execl((kBin + "/kiv_lsrv").c_str(), "kiv_lsrv", "kiv.lic", log.c_str(), nullptr);
      ::_exit(127);
    }
    // Waits up to 5 s (200 times 25 ms) for the socket file. Its existence is enough here, as the
    // directory is new and holds no socket from an earlier server.
    for (int i = 0; i < 200 && !fs::exists(dir_ / "kiv.lic.sock"); ++i) std::this_thread::sleep_for(25ms);
    ASSERT_TRUE(fs::exists(dir_ / "kiv.lic.sock"));
  }

  fs::path dir_;
  pid_t server_ = -1;
  int syslog_ = -1;
  bool mountedDisk_ = false;
  bool mountedDev_ = false;
  std::string received_;
};

TEST_F(ServerFaults, LinesWaitForAFullDiskAndArriveInOrderOnceThereIsSpace) {
  {
    // Writes until the tmpfs refuses a block; 64k is sixteen of them. The server can still create
    // its log file, as the size limit counts data and not names, but no byte of it fits.
    std::ofstream filler(dir_ / "disk/filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  StartServer("disk/server.log");
  for (int i = 1; i <= 3; ++i)
    EXPECT_EQ(
        RunProgram(dir_, {kBin + "/kiv_client", "kiv.lic", "checkout", "user" + std::to_string(i), "ws", "CADpro"})
            .status,
        0);
  EXPECT_EQ(ReadFile(dir_ / "disk/server.log"), "");
  std::string messages = SyslogMessages();
  EXPECT_NE(messages.find("kiv_lsrv[" + std::to_string(server_) +
                          "]: cannot write log file disk/server.log: "
                          "No space left on device; keeping its lines in memory"),
            std::string::npos)
      << messages;

  fs::remove(dir_ / "disk/filler");
  // The server tries again at least once a second.
  std::string log;
  // Sixteen lines are due: the start line and five for each of three requests. The loop gives them
  // 5 s.
  for (int i = 0; i < 100 && std::count(log.begin(), log.end(), '\n') < 16; ++i) {
    std::this_thread::sleep_for(50ms);
    log = ReadFile(dir_ / "disk/server.log");
  }
  std::istringstream lines(log);
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  ASSERT_EQ(got.size(), 16u) << log;
  EXPECT_EQ(got[0].rfind("Start at     : ", 0), 0u);
  // Request i begins at index 1 + 5 * i: for i = 1 the indexes 6 to 10 belong to user2 with id 2.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(got[1 + 5 * i], "processing request: checkout");
    EXPECT_EQ(got[2 + 5 * i].rfind(
                  "client user" + std::to_string(i + 1) + " on ws requesting [" + std::to_string(i + 1) + "--", 0),
              0u)
        << got[2 + 5 * i];
    EXPECT_EQ(got[3 + 5 * i].rfind("<app: CADpro> startup @ ", 0), 0u);
    EXPECT_EQ(got[4 + 5 * i], "Authorized");
    EXPECT_EQ(got[5 + 5 * i], "waiting for request");
  }
  EXPECT_NE(SyslogMessages().find("the log can be written again; "), std::string::npos) << SyslogMessages();
}

TEST_F(ServerFaults, AStopWhileTheDiskIsFullTellsTheSystemLogWhatWasNotWritten) {
  {
    std::ofstream filler(dir_ / "disk/filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  StartServer("disk/server.log");
  for (int i = 1; i <= 2; ++i)
    EXPECT_EQ(
        RunProgram(dir_, {kBin + "/kiv_client", "kiv.lic", "checkout", "user" + std::to_string(i), "ws", "CADpro"})
            .status,
        0);
  Result stop = RunProgram(dir_, {kBin + "/kiv_stop", "kiv.lic"});
  EXPECT_EQ(stop.status, 3);
  EXPECT_EQ(stop.err,
            "kiv_stop: server stopped, but 12 lines of its log could not be written to the log file; the system log "
            "has the count with the first and the last of them\n");
  // The server is this test's child, so kiv_stop cannot reap it. The test does, and then clears
  // server_, or TearDown would signal a pid that is no longer its own.
  int status = 0;
  ASSERT_EQ(::waitpid(server_, &status, 0), server_);
  server_ = -1;
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(ReadFile(dir_ / "disk/server.log"), "");

  // Start, two requests of five lines each, and the shutdown line.
  std::string messages = SyslogMessages();
  const std::string told =
      "]: stopped with 12 lines of its log not written (cannot write log file disk/server.log: "
      "No space left on device); the first: \"Start at     : ";
  std::size_t at = messages.find(told);
  ASSERT_NE(at, std::string::npos) << messages;
  // Cut to one message, so that the first and the last line are shown to stand in the same one.
  std::string message = messages.substr(at, messages.find('\n', at) - at);
  EXPECT_NE(message.find("\"; the last: \"server shutdown @ "), std::string::npos) << message;
}

TEST_F(ServerFaults, TheReasonANewServerDidNotStartGoesToTheSystemLog) {
  Result missingDirectory = RunProgram(dir_, {kBin + "/kiv_lsrv", "kiv.lic", "no/such/dir/server.log"});
  EXPECT_EQ(missingDirectory.status, 1);
  const std::string reason = "cannot create log file no/such/dir/server.log: No such file or directory";
  EXPECT_EQ(missingDirectory.err, "kiv_lsrv: " + reason + "\n");
  EXPECT_NE(SyslogMessages().find("]: did not start: " + reason), std::string::npos) << SyslogMessages();

  // This time the log path is writable, so the reason is expected in the log file as well as in
  // the system log.
  std::ofstream(dir_ / "bad.lic") << "FEATURE CADpro lots\n";
  EXPECT_EQ(RunProgram(dir_, {kBin + "/kiv_lsrv", "bad.lic", "server.log"}).status, 1);
  EXPECT_NE(SyslogMessages().find("]: did not start: bad.lic:1: bad count \"lots\""), std::string::npos)
      << SyslogMessages();
  EXPECT_NE(ReadFile(dir_ / "server.log").find("bad.lic:1: bad count \"lots\""), std::string::npos);
}

}  // namespace

// The namespaces are entered once for the whole run: after InitGoogleTest, which has to parse the
// flags before list_tests can be read, and before the first test, since unshare with CLONE_NEWUSER
// fails in a process that has more than one thread. Each test then makes and removes its own
// mounts inside.
int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no mounts; a machine without them skips the
  // tests, saying why, rather than failing the listing of the whole run.
  if (!::testing::GTEST_FLAG(list_tests)) mountFailure = EnterPrivateMounts();
  return RUN_ALL_TESTS();
}
