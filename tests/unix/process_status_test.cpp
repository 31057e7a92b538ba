#include "process_status.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace kiv::unix {
namespace {

struct Case {
  const char *line;
  long own_pid;
  bool is_server;
};

TEST(ProcessStatus, ServerLineTest) {
  const Case cases[] = {
      {"  PID TTY          TIME CMD\n", 12, false},
      {"   12 pts/0    00:00:00 kiv_mgr\n", 12, false},
      {"  312 ?        00:00:00 kiv_lsrv\n", 12, true},   // pid holds the manager's digits
      {" 4711 ?        00:00:12 kiv_lsrv\n", 12, true},   // time column holds them
      {" 4711 pts/12   00:00:00 kiv_lsrv\n", 12, true},   // terminal holds them
      {"   12 ?        00:00:00 kiv_lsrv\n", 12, false},  // the manager's own line
      {" 4711 ?        00:00:00 kiv_lsrv2\n", 12, true},
      {" 4711 ?        00:00:00 lmgrd\n", 12, false},
      {" 4711 ?        00:00:00 kiv_lsrv <defunct>\n", 12, false},  // ended, not yet reaped
      {"", 12, false},
  };
  for (const Case &c : cases) EXPECT_EQ(IsServerProcessLine(c.line, c.own_pid), c.is_server) << c.line;
}

// A server that has ended but is not yet reaped by its parent still shows
// in the process list (with or without "<defunct>"): it does not count.
TEST(ProcessStatus, EndedUnreapedServerIsNotRunning) {
  char dir[] = "/tmp/kiv_status_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string program = std::string(dir) + "/kiv_lsrv";
  ASSERT_EQ(std::system(("cp /bin/true '" + program + "'").c_str()), 0);
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  // Ended, and left unreaped until the check is done.
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  // Its own line of the real "ps -ae" (other servers may be running).
  std::string line;
  if (std::FILE *ps = popen("ps -ae", "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, ps) != nullptr) {
      long pid = 0;
      if (std::istringstream(buffer) >> pid && pid == child) line = buffer;
    }
    pclose(ps);
  }
  EXPECT_NE(line.find("kiv_lsrv"), std::string::npos) << line;
  EXPECT_TRUE(ProcessIsDefunct(child));
  EXPECT_FALSE(ShowsRunningServer(line, static_cast<long>(getpid()))) << line;
  EXPECT_FALSE(ProcessIsDefunct(getpid()));
  waitpid(child, nullptr, 0);
  std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

}  // namespace
}  // namespace kiv::unix
