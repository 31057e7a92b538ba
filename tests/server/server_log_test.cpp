/*
 * Checks the server's log code at three levels: the text of single lines, log files on a real
 * disk, and the backlog that is kept while writes fail. The file tests set modification times
 * themselves, because a rotated log's name is built from them. The backlog tests give ServerLog a
 * FakeSink and a recording reporter, then turn the FakeDisk full or free between calls and compare
 * its content with the lines written. Disk and reports are held by reference or pointer, so each
 * test declares them before the log that uses them.
 */
#include "lib/server_log.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path &path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class ServerLogFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/server_log_test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes a log whose last change was at the given local time.
  void WriteOldLog(const std::string &name, const std::string &text, std::time_t changed) {
    std::ofstream(dir_ / name) << text;
    struct utimbuf times {
      changed, changed
    };
    ASSERT_EQ(::utime((dir_ / name).c_str(), &times), 0);
  }

  fs::path dir_;
};

TEST(ServerLogLines, TimeIsWrittenAsCtimeDoes) {
  // Zero falls on the first of January in UTC, a day that ctime pads with a blank; the last value
  // is the largest a signed 32-bit time holds.
  for (std::time_t when : {std::time_t(0), std::time_t(1797595200), std::time_t(1797249600), std::time_t(2147483647)}) {
    std::string expected = std::ctime(&when);
    // ctime ends its text with a newline, which CtimeText leaves out.
    expected.pop_back();
    EXPECT_EQ(kiv::server::CtimeText(when), expected);
  }
}

TEST(ServerLogLines, StartAndShutdownLeaveWhatBothReadingsSkip) {
  std::time_t when = 1797595200;
  std::string start = kiv::server::logline::Start(when);
  std::string shutdown = kiv::server::logline::Shutdown(when);
  std::string time = kiv::server::CtimeText(when);
  EXPECT_EQ(start, "Start at     : " + time);
  EXPECT_EQ(shutdown, "server shutdown @ " + time);
  // One reading skips the marker and five more characters (" Fri "), the
  // other the first 14 characters; both must land on the date.
  EXPECT_EQ(start.substr(14 + 5), time.substr(4));
  EXPECT_EQ(start.substr(14), " " + time);
  // Here the marker with its trailing blank has 18 characters, and 4 more ("Fri ") lead to the
  // date.
  EXPECT_EQ(shutdown.substr(18 + 4), time.substr(4));
  EXPECT_EQ(shutdown.substr(18), time);
}

TEST(ServerLogLines, AReasonForNotStartingNeverReadsAsAnEvent) {
  std::time_t when = 1797595200;
  // The reason carries four marker texts. In the expected line each has lost its last character to
  // a question mark, "client " becoming "client?", so a search for the marker fails while the
  // reason stays readable and keeps its length.
  std::string line = kiv::server::logline::NotStarted(
      when, "/srv/client data/kiv.lic:3: bad count \"Authorized\" <app: x> waiting for request");
  EXPECT_EQ(line, "kiv_lsrv did not start (" + kiv::server::CtimeText(when) +
                      "): /srv/client?data/kiv.lic:3: bad count \"Authorize?\" <app:?x> "
                      "waiting for reques?");
  EXPECT_EQ(kiv::server::logline::NotStarted(when, "plain reason"),
            "kiv_lsrv did not start (" + kiv::server::CtimeText(when) + "): plain reason");
}

TEST_F(ServerLogFiles, RotationKeepsEveryOldLog) {
  std::time_t changed = 1797595200;
  // The expected stamp is in local time, so the test computes it in the zone it runs in rather
  // than spelling it out.
  struct tm parts {};
  localtime_r(&changed, &parts);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &parts);
  std::string log = (dir_ / "server.log").string();

  EXPECT_EQ(kiv::server::RotateExistingLog(log), "");  // nothing to move

  // All three logs have the same modification second, so the stamp alone would give them one name:
  // the second gets ".1" and the third ".2", and no earlier log is replaced.
  WriteOldLog("server.log", "first\n", changed);
  EXPECT_EQ(kiv::server::RotateExistingLog(log), log + "." + stamp);
  WriteOldLog("server.log", "second\n", changed);
  EXPECT_EQ(kiv::server::RotateExistingLog(log), log + "." + stamp + ".1");
  WriteOldLog("server.log", "third\n", changed);
  EXPECT_EQ(kiv::server::RotateExistingLog(log), log + "." + stamp + ".2");

  EXPECT_FALSE(fs::exists(log));
  EXPECT_EQ(ReadFile(log + "." + stamp), "first\n");
  EXPECT_EQ(ReadFile(log + "." + stamp + ".1"), "second\n");
  EXPECT_EQ(ReadFile(log + "." + stamp + ".2"), "third\n");
}

TEST_F(ServerLogFiles, RotationRefusesADirectory) {
  fs::create_directory(dir_ / "server.log");
  EXPECT_THROW(kiv::server::RotateExistingLog((dir_ / "server.log").string()), std::runtime_error);
  EXPECT_TRUE(fs::is_directory(dir_ / "server.log"));
}

TEST_F(ServerLogFiles, LogIsWrittenLineByLineAndNeverOverAFile) {
  std::string path = (dir_ / "server.log").string();
  {
    // The inner scope ends this log before the next one is opened on the same path, so the refusal
    // below comes from the file being there, not from a log still open.
    kiv::server::ServerLog log(path);
    EXPECT_TRUE(log.Write("Start at     : x"));
    EXPECT_EQ(ReadFile(path), "Start at     : x\n");  // there before the log closes
    EXPECT_TRUE(log.Write("waiting for request"));
    EXPECT_EQ(ReadFile(path), "Start at     : x\nwaiting for request\n");
  }
  EXPECT_THROW(kiv::server::ServerLog again(path), std::runtime_error);
  EXPECT_EQ(ReadFile(path), "Start at     : x\nwaiting for request\n");
  EXPECT_THROW(kiv::server::ServerLog nowhere((dir_ / "no/such/dir/server.log").string()), std::runtime_error);
}

namespace backlog {

// A log file that refuses writes while full is set, and may take only part
// of a write, as a disk does when it fills mid-line.
struct FakeDisk {
  std::string content;
  bool full = false;
  std::size_t partialOnce = 0;  // bytes the next write takes before the disk is full
};

class FakeSink : public kiv::server::LogSink {
 public:
  explicit FakeSink(FakeDisk &disk) : disk_(disk) {}
  // Returns the number of bytes taken, or -1 with error set. A short count carries no error: the
  // refusal comes with the next call, as full is set by then. With partialOnce at 5, a write of 29
  // bytes puts 5 into content and returns 5.
  long Write(const char *data, std::size_t size, std::string &error) override {
    if (disk_.partialOnce > 0) {
      std::size_t taken = std::min(size, disk_.partialOnce);
      disk_.content.append(data, taken);
      disk_.partialOnce = 0;
      disk_.full = true;
      return static_cast<long>(taken);
    }
    if (disk_.full) {
      error = "cannot write log file x: No space left on device";
      return -1;
    }
    disk_.content.append(data, size);
    return static_cast<long>(size);
  }

 private:
  FakeDisk &disk_;
};

struct Reports {
  std::vector<std::pair<kiv::server::SystemLogLevel, std::string>> seen;
  // The returned function keeps a pointer to this object, which therefore must neither move nor go
  // away before the log.
  kiv::server::ServerLog::Reporter Reporter() {
    return [this](kiv::server::SystemLogLevel level, const std::string &text) { seen.emplace_back(level, text); };
  }
};

TEST(ServerLogBacklog, LinesThatCannotBeWrittenFollowInOrderOnceTheyCan) {
  FakeDisk disk;
  Reports reports;
  kiv::server::ServerLog log(std::make_unique<FakeSink>(disk), reports.Reporter());
  EXPECT_TRUE(log.Write("Start at     : x"));
  disk.partialOnce = 5;  // "proce" fits, then the disk is full
  // False means that the line is not wholly in the file. The log has to remember that 5 bytes are
  // out, since the content checked below holds the line once, without a repeated "proce".
  EXPECT_FALSE(log.Write("processing request: checkout"));
  EXPECT_FALSE(log.Write("Authorized"));
  EXPECT_TRUE(log.HasBacklog());
  EXPECT_EQ(log.LastError(), "cannot write log file x: No space left on device");
  ASSERT_EQ(reports.seen.size(), 1u);  // told once, not at every line
  EXPECT_EQ(reports.seen[0].first, kiv::server::SystemLogLevel::error);
  EXPECT_NE(reports.seen[0].second.find("No space left on device"), std::string::npos);

  EXPECT_FALSE(log.Flush());  // still full
  disk.full = false;
  EXPECT_TRUE(log.Flush());
  EXPECT_FALSE(log.HasBacklog());
  EXPECT_EQ(disk.content, "Start at     : x\nprocessing request: checkout\nAuthorized\n");
  ASSERT_EQ(reports.seen.size(), 2u);
  EXPECT_EQ(reports.seen[1].first, kiv::server::SystemLogLevel::notice);
  EXPECT_TRUE(log.Write("waiting for request"));
  EXPECT_EQ(disk.content, "Start at     : x\nprocessing request: checkout\nAuthorized\nwaiting for request\n");
}

TEST(ServerLogBacklog, PastItsBoundItCountsTheLostLinesWhereTheyStood) {
  FakeDisk disk;
  Reports reports;
  // The bound of 30 counts bytes with the newline: each line has 14 characters and one more for
  // its end, so two fill it exactly and the third is lost.
  kiv::server::ServerLog log(std::make_unique<FakeSink>(disk), reports.Reporter(), 30);
  disk.full = true;
  EXPECT_FALSE(log.Write("line 1 of ten."));  // 15 bytes
  EXPECT_FALSE(log.Write("line 2 of ten."));  // 30: the bound
  for (int i = 3; i <= 5; ++i) EXPECT_FALSE(log.Write("line " + std::to_string(i) + " of ten."));
  disk.full = false;
  EXPECT_TRUE(log.Write("line 6 of ten."));
  EXPECT_EQ(disk.content,
            "line 1 of ten.\nline 2 of ten.\n" + kiv::server::logline::LinesDropped(3) + "\nline 6 of ten.\n");

  // Lost lines with nothing after them are counted once the backlog drains.
  disk.full = true;
  disk.content.clear();
  for (int i = 7; i <= 9; ++i) log.Write("line " + std::to_string(i) + " of ten.");
  disk.full = false;
  EXPECT_TRUE(log.Flush());
  EXPECT_EQ(disk.content, "line 7 of ten.\nline 8 of ten.\n" + kiv::server::logline::LinesDropped(1) + "\n");
  EXPECT_EQ(kiv::server::logline::LinesDropped(1),
            "kiv_lsrv: 1 line of this log was lost while the file could not be written");
}

TEST(ServerLogBacklog, AtTheEndWhatTheFileStillRefusesGoesToTheReporterInOneMessage) {
  FakeDisk disk;
  Reports reports;
  kiv::server::ServerLog log(std::make_unique<FakeSink>(disk), reports.Reporter(), 30);
  EXPECT_TRUE(log.Write("line 1 of ten."));
  EXPECT_EQ(log.Finish(), 0u);  // a whole log: nothing to tell
  EXPECT_TRUE(reports.seen.empty());

  disk.full = true;
  for (int i = 2; i <= 6; ++i) log.Write("line " + std::to_string(i) + " of ten.");  // 4 to 6 past the bound
  // Five is the sum of the two lines kept (2 and 3) and the three dropped past the bound (4 to 6).
  // The last line is quoted although it was dropped, so the log has to hold on to its text.
  EXPECT_EQ(log.Finish(), 5u);
  ASSERT_EQ(reports.seen.size(), 2u);  // the failure, then the end
  EXPECT_EQ(reports.seen[1].first, kiv::server::SystemLogLevel::error);
  EXPECT_EQ(reports.seen[1].second,
            "stopped with 5 lines of its log not written (cannot write log file x: No space left on device); "
            "the first: \"line 2 of ten.\"; the last: \"line 6 of ten.\"");
  EXPECT_FALSE(log.HasBacklog());
  EXPECT_EQ(disk.content, "line 1 of ten.\n");

  // Tried once more at the end: a file that takes the lines again gets them all.
  kiv::server::ServerLog again(std::make_unique<FakeSink>(disk), reports.Reporter());
  // The disk is still full here, so this line waits for Finish.
  again.Write("line 7 of ten.");
  disk.full = false;
  EXPECT_EQ(again.Finish(), 0u);
  EXPECT_EQ(disk.content, "line 1 of ten.\nline 7 of ten.\n");
}

}  // namespace backlog

}  // namespace
