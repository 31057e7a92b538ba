// The Server Log tab's reading on a thread of its own: the same report as
// the one-thread reading, its end told through its descriptor, a cancel
// that ends a long reading at once, and the files it refuses.
#include "background_read.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "endless_log.h"

namespace {

using kiv::unixlog::BackgroundRead;
using kiv::unixlog::LogFile;
using kiv::unixlog::OpenRegularLog;
using kiv::unixlog::UsageReport;

const std::string kServerLog = KIV_TESTDATA_DIR "/log/server.log";

std::vector<std::string> Rows(const UsageReport &report) {
  std::vector<std::string> rows;
  report.ForEachRow([&](std::string_view row) { rows.emplace_back(row); });
  return rows;
}

// True once `fd` is readable, waiting up to `seconds`.
bool ReadableWithin(int fd, int seconds) {
  pollfd watched{fd, POLLIN, 0};
  return poll(&watched, 1, seconds * 1000) == 1 && (watched.revents & POLLIN) != 0;
}

class BackgroundReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/background_read_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  LogFile Open(const std::string &path) {
    std::string error;
    LogFile log = OpenRegularLog(path, error);
    EXPECT_TRUE(log) << path << ": " << error;
    return log;
  }

  std::string dir_;
};

TEST_F(BackgroundReadTest, GivesTheOneThreadReport) {
  // The test log, and one long enough for many blocks on several workers.
  std::ostringstream log_text;
  log_text << std::ifstream(kServerLog, std::ios::binary).rdbuf();
  const std::string small = log_text.str();
  std::string large;
  while (large.size() < (4u << 20)) large += small;
  std::ofstream(dir_ + "/large.log", std::ios::binary) << large;

  for (const std::string &path : {kServerLog, dir_ + "/large.log"}) {
    UsageReport expected;
    std::string error;
    ASSERT_TRUE(kiv::unixlog::ReadLogFile(path, expected, error)) << error;
    kiv::Parallelism shape;
    shape.workers = 4;
    shape.block_bytes = 1 << 16;
    BackgroundRead read(Open(path), shape);
    ASSERT_TRUE(ReadableWithin(read.DoneDescriptor(), 60)) << path;
    BackgroundRead::Outcome outcome = read.Take();
    ASSERT_TRUE(outcome.report) << path << ": " << outcome.error;
    EXPECT_FALSE(outcome.cancelled);
    EXPECT_EQ(Rows(*outcome.report), Rows(expected)) << path;
    EXPECT_EQ(outcome.report->StatusText(), expected.StatusText()) << path;
  }
}

TEST_F(BackgroundReadTest, CancelEndsALongReadingAtOnce) {
  EndlessLog endless(dir_, "Start at     : Thu Dec 18 09:00:00 2025\n");
  ASSERT_FALSE(endless.Path().empty()) << "no file system here takes a sparse file of 1 TiB";
  BackgroundRead read(Open(endless.Path()));
  EXPECT_FALSE(ReadableWithin(read.DoneDescriptor(), 0)) << "a terabyte is not read at once";
  read.Cancel();
  ASSERT_TRUE(ReadableWithin(read.DoneDescriptor(), 30)) << "the cancel was not taken";
  const BackgroundRead::Outcome outcome = read.Take();
  EXPECT_TRUE(outcome.cancelled);
  EXPECT_FALSE(outcome.report);
  EXPECT_EQ(outcome.error, "");
}

// Destroyed while it reads, it cancels and waits for its threads.
TEST_F(BackgroundReadTest, DestroyedWhileReading) {
  EndlessLog endless(dir_, "");
  ASSERT_FALSE(endless.Path().empty()) << "no file system here takes a sparse file of 1 TiB";
  auto read = std::make_unique<BackgroundRead>(Open(endless.Path()));
  read.reset();
}

TEST_F(BackgroundReadTest, OnlyARegularFileIsOpened) {
  const std::string fifo = dir_ + "/pipe.log";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const struct {
    std::string path, error;
  } cases[] = {
      {dir_ + "/missing.log", "No such file or directory"},
      {dir_, "not a regular file"},
      {fifo, "not a regular file"},  // without a writer: the open does not wait for one
      {"/dev/zero", "not a regular file"},
  };
  for (const auto &c : cases) {
    std::string error;
    EXPECT_FALSE(OpenRegularLog(c.path, error)) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
  }
}

}  // namespace
