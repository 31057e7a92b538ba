#include "process_status.h"

#include <gtest/gtest.h>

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
      {"  312 ?        00:00:00 kiv_lsrv\n", 12, true},  // pid holds the manager's digits
      {" 4711 ?        00:00:12 kiv_lsrv\n", 12, true},  // time column holds them
      {" 4711 pts/12   00:00:00 kiv_lsrv\n", 12, true},  // terminal holds them
      {"   12 ?        00:00:00 kiv_lsrv\n", 12, false}, // the manager's own line
      {" 4711 ?        00:00:00 kiv_lsrv2\n", 12, true},
      {" 4711 ?        00:00:00 lmgrd\n", 12, false},
      {"", 12, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(IsServerProcessLine(c.line, c.own_pid), c.is_server) << c.line;
}

}  // namespace
