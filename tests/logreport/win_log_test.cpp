// The Windows reading of the server log, its record rules, column texts,
// status line and Save as lines.
#include "win_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "test_logs.h"

namespace kiv::winlog {
namespace {

using namespace kiv::testlog;
using namespace std::string_literals;

// Checks the Windows reader through the texts a user of the report gets: Save as lines, column
// texts, the status line and the saved file. SaveLines reads a log whole and turns each record
// into one line, by way of the report's Columns and then SaveLine; the slicing tests do the same
// with a LogReader fed piece by piece and finished once. LineCases and CtrlZCases are separate
// tables because the first is also joined into one long text, which a Ctrl-Z would end early.
// Expected times are in UTC, set by the fixture before each test.
std::vector<std::string> SaveLines(const std::string &log) {
  const UsageReport report = ReadLogText(log);
  std::vector<std::string> lines;
  for (const UsageRecord &record : report.Records()) lines.push_back(SaveLine(report.Columns(record)));
  return lines;
}

class WinLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected texts hold only in UTC, so a TZ from the environment is overwritten, and tzset
    // makes the C library take up the change.
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

// How kNoon appears in the start and stop columns under UTC.
const std::string kNoonText = "12:00:00 12-18-2025";

// The order of the fields is user, machine, software, start, stop and duration. Empty fields keep
// their tabs, so each line has five: an open use ends in two tabs, and a record without start and
// stop in three.
struct LineCase {
  const char *name;
  std::string log;
  std::vector<std::string> lines;  // Save as lines: six fields, tab-separated
};

// A record is found again by user, machine and id together, so bob and eve may both hold id 5 on
// h1, and an expiry must name the right user and machine. The time in a bracket is what follows
// the last dash: "12--34-5" gives id 12 and time 5, and an expiry at 65 then gives 1m0s. A record
// without start counts its duration from 0, so a stop at 3700 gives 1h1m40s; a stop equal to the
// start gives an empty duration.
std::vector<LineCase> LineCases() {
  // Positions count from the line after its leading white space is removed. The user is taken from
  // index 7 wherever the marker stands: in "[pid 7] client bob" that index is the space after the
  // bracket, so the user becomes " client bob". Pieces hold 254 characters: 244 letters and the 10
  // of "Authorized" fill one exactly, and the CR LF after them does not count. With 250 letters
  // only "Auth" falls into the first piece and the marker is lost.
  return {
      {"use with start and end",
       CheckOut("bob", "host1", 5, kNoon) + CheckIn("bob", "host1", 5, kNoon + 5405),
       {"bob\thost1\tCADpro\t" + kNoonText + "\t13:30:05 12-18-2025\t1h30m5s"}},
      {"open use", CheckOut("bob", "host1", 5, kNoon), {"bob\thost1\tCADpro\t" + kNoonText + "\t\t"}},
      {"no start and no end: three tabs after the software",
       CheckIn("bob", "host1", 5, kNoon),
       {"bob\thost1\tCADpro\t\t\t"}},
      {"start 0 and a stop: the duration is the stop's count of seconds",
       CheckIn("bob", "h", 5, 100) + CheckIn("bob", "h", 5, 3700),
       {"bob\th\tCADpro\t\t01:01:40 01-01-1970\t1h1m40s"}},
      {"stop equal to start: empty duration",
       CheckOut("bob", "h", 5, 100) + CheckIn("bob", "h", 5, 100),
       {"bob\th\tCADpro\t00:01:40 01-01-1970\t00:01:40 01-01-1970\t"}},
      {"time-out after a space",
       CheckOut("bob", "host1", 5, kNoon) + Expiry("bob", "host1", "5--1766066400"),
       {"bob\thost1\tCADpro\t" + kNoonText + "\t14:00:00 12-18-2025 [Time-out]\t2h0m0s"}},
      {"one id by two users is two records; the same key ends its record",
       CheckOut("bob", "h1", 5, kNoon) + CheckOut("eve", "h1", 5, kNoon + 10) + CheckOut("bob", "h2", 5, kNoon + 20) +
           CheckIn("eve", "h1", 5, kNoon + 70),
       {"bob\th1\tCADpro\t" + kNoonText + "\t\t", "eve\th1\tCADpro\t12:00:10 12-18-2025\t12:01:10 12-18-2025\t1m0s",
        "bob\th2\tCADpro\t12:00:20 12-18-2025\t\t"}},
      {"expiry names are trimmed and must match exactly",
       CheckOut("bob", "host1", 5, kNoon) + CheckOut("eve", "host1", 6, kNoon) +
           "user  bob  @  host1  has expired! [5--1766059260]\n" + Expiry("Eve", "host1", "6--1766059260"),
       {"bob\thost1\tCADpro\t" + kNoonText + "\t12:01:00 12-18-2025 [Time-out]\t1m0s",
        "eve\thost1\tCADpro\t" + kNoonText + "\t\t"}},
      {"expiry of another machine changes nothing",
       CheckOut("bob", "host1", 5, kNoon) + Expiry("bob", "host2", "5--1766059260"),
       {"bob\thost1\tCADpro\t" + kNoonText + "\t\t"}},
      {"expiry id 0 changes nothing",
       "processing request\nclient bob on h requesting [--100]\n<app: CAD> startup @ 1\nAuthorized\nwaiting for "
       "request\n" +
           Expiry("bob", "h", "0--500"),
       {"bob\th\tCAD\t00:01:40 01-01-1970\t\t"}},
      {"expiry time after the last dash; nothing after it gives 0",
       CheckOut("bob", "h", 5, 100) + Expiry("bob", "h", "5--1-160") + CheckOut("eve", "k", 6, 100) +
           Expiry("eve", "k", "6--"),
       {"bob\th\tCADpro\t00:01:40 01-01-1970\t00:02:40 01-01-1970 [Time-out]\t1m0s",
        "eve\tk\tCADpro\t00:01:40 01-01-1970\t\t"}},
      {"client marker inside the line: the user is cut from index 7",
       "processing request\n[pid 7] client bob on host requesting [5--100]\n<app: CAD> startup @ 1\n"
       "Authorized\nwaiting for request\n",
       {" client bob\thost\tCAD\t00:01:40 01-01-1970\t\t"}},
      {"several dashes: id before the first pair, time after the last dash",
       "processing request\nclient bob on h requesting [12--34-5]\n<app: CAD> startup @ 1\nAuthorized\n"
       "waiting for request\n" +
           Expiry("bob", "h", "12--65"),
       {"bob\th\tCAD\t00:00:05 01-01-1970\t00:01:05 01-01-1970 [Time-out]\t1m0s"}},
      {"client bracket: no double dash keeps the id, a final dash keeps the time",
       "processing request\nclient bob on h requesting [5--100]\nclient eve on k requesting [7]\n"
       "client eve on k requesting [8--]\n<app: CAD> startup @ 1\nAuthorized\nwaiting for request\n",
       {"eve\tk\tCAD\t00:01:40 01-01-1970\t\t"}},
      {"client ' on ' before index 8 takes nothing",
       "processing request\nclient bob on h requesting [5--100]\nclient  on x requesting [6--200]\n"
       "<app: CAD> startup @ 1\nAuthorized\nwaiting for request\n",
       {"bob\th\tCAD\t00:01:40 01-01-1970\t\t"}},
      {"leading white space is removed before the tests",
       "  processing request\n\t client bob on h requesting [5--100]\n \t<app: CAD> startup @ 1\n   Authorized\n"
       " waiting for request\n",
       {"bob\th\tCAD\t00:01:40 01-01-1970\t\t"}},
      {"application '>' before index 7 sets nothing",
       "processing request\nclient bob on h requesting [5--100]\n<app: > startup @ 1\nAuthorized\nwaiting for "
       "request\n",
       {"bob\th\t\t\t\t"}},
      {"CR LF is read as LF",
       "processing request\r\nclient bob on h requesting [5--100]\r\n<app: CAD> startup @ 1\r\n"
       "Authorized\r\nwaiting for request\r\n",
       {"bob\th\tCAD\t00:01:40 01-01-1970\t\t"}},
      {"a line longer than 254 characters is read in pieces",
       "processing request\nclient bob on h requesting [5--100]\n<app: CAD> startup @ 1\n" + std::string(254, 'x') +
           "Authorized\nwaiting for request\n",
       {"bob\th\tCAD\t00:01:40 01-01-1970\t\t"}},
      {"a marker cut by the piece boundary is not seen",
       "processing request\nclient bob on h requesting [5--100]\n<app: CAD> startup @ 1\n" + std::string(250, 'x') +
           "Authorized\nwaiting for request\n",
       {}},
      {"254 characters before CR LF are one piece",
       "processing request\nclient bob on h requesting [5--100]\n<app: CAD> startup @ 1\n" + std::string(244, 'x') +
           "Authorized\r\nwaiting for request\n",
       {"bob\th\tCAD\t00:01:40 01-01-1970\t\t"}},
      {"names are cut to 99 characters",
       "processing request\nclient " + std::string(120, 'u') +
           " on h requesting [5--100]\n<app: CAD> startup @ 1\n"
           "Authorized\nwaiting for request\n",
       {std::string(99, 'u') + "\th\tCAD\t00:01:40 01-01-1970\t\t"}},
      {"a zero byte ends the line",
       "processing request\nclient bob on h requesting [5--100]\n<app: CAD> startup @ 1\nAuthor\0ized\n"
       "waiting for request\n"s,
       {}},
      {"the last line counts without a line feed",
       "processing request\nclient bob on h requesting [5--100]\n<app: CAD> startup @ 1\nAuthorized\nwaiting for "
       "request",
       {"bob\th\tCAD\t00:01:40 01-01-1970\t\t"}},
      {"no commit before authorization",
       "processing request\nclient bob on h requesting [5--100]\n<app: CAD> startup @ 1\nwaiting for request\n"
       "processing request\n",
       {}},
      {"empty log", "", {}},
  };
}

TEST_F(WinLogTest, SaveLinesOfEachCase) {
  // Each log gets a fresh report, so ids and names used again in other cases do not meet.
  for (const LineCase &c : LineCases()) EXPECT_EQ(SaveLines(c.log), c.lines) << c.name;
}

TEST_F(WinLogTest, ReadingDoesNotDependOnSlices) {
  std::string all;
  // CR LF between the logs means that some slices end between the two bytes; slices of 1 do so at
  // every line end. It also ends the logs that have no line feed of their own.
  for (const LineCase &c : LineCases()) all += c.log + "\r\n";
  // The 600 letters fill two pieces of 254 and leave 92. The text then stops on a carriage return
  // whose line feed never comes, so Finish has to deal with both the rest of the line and that
  // lone byte.
  all += std::string(600, 'y') + "\r";  // a last long line without line feed
  const std::vector<std::string> whole = SaveLines(all);
  // 254 is the length of a piece; its neighbours 255 and 256 move the slice ends against the piece
  // ends from line to line.
  for (size_t slice : {1, 2, 7, 254, 255, 256, 4096}) {
    LogReader reader;
    for (size_t at = 0; at < all.size(); at += slice) reader.Feed(std::string_view(all).substr(at, slice));
    const UsageReport sliced = reader.Finish();
    std::vector<std::string> lines;
    for (const UsageRecord &record : sliced.Records()) lines.push_back(SaveLine(sliced.Columns(record)));
    // Comparing the full lists also covers a different number of records, without indexing one
    // list by the length of the other.
    EXPECT_EQ(lines, whole) << slice;
  }
}

// A stream in text mode ends at a Ctrl-Z: nothing after it is read, and the
// line it cuts counts as the last line, without a line feed.
std::vector<LineCase> CtrlZCases() {
  // A complete request that makes one open record. Placed before the Ctrl-Z it must appear, placed
  // after it it must not.
  const std::string bob = CheckOut("bob", "h", 5, 100);
  // A hex escape takes in every hex digit that follows it, so \x1a may not stand directly before 0
  // to 9 or a to f in the same literal. In "req\x1auest" the "u" ends the escape.
  return {
      {"nothing after a Ctrl-Z",
       bob + "\x1a" + CheckOut("carol", "h", 6, 100),
       {"bob\th\tCADpro\t00:01:40 01-01-1970\t\t"}},
      {"the line cut by a Ctrl-Z is the last line",
       "processing request\nclient bob on h requesting [5--100]\n<app: CAD> startup @ 1\nAuthorized\n"
       "waiting for request\x1a\n" +
           CheckOut("carol", "h", 6, 100),
       {"bob\th\tCAD\t00:01:40 01-01-1970\t\t"}},
      {"a marker cut by a Ctrl-Z is not seen",
       "processing request\nclient bob on h requesting [5--100]\n<app: CAD> startup @ 1\nAuthorized\n"
       "waiting for req\x1auest\n",
       {}},
      {"a Ctrl-Z first gives an empty log", "\x1a" + bob, {}},
  };
}

TEST_F(WinLogTest, CtrlZEndsTheText) {
  for (const LineCase &c : CtrlZCases()) {
    EXPECT_EQ(SaveLines(c.log), c.lines) << c.name;
    // The end must be remembered from one Feed to the next, since carol's request still arrives in
    // later calls. In the first case the Ctrl-Z is at offset 119: alone in its slice at size 1,
    // last in its slice at size 3, and in the middle of one at 100 and 255.
    for (size_t slice : {1, 3, 100, 255}) {
      LogReader reader;
      for (size_t at = 0; at < c.log.size(); at += slice) reader.Feed(std::string_view(c.log).substr(at, slice));
      const UsageReport sliced = reader.Finish();
      std::vector<std::string> lines;
      for (const UsageRecord &record : sliced.Records()) lines.push_back(SaveLine(sliced.Columns(record)));
      EXPECT_EQ(lines, c.lines) << c.name << ", slices of " << slice;
    }
  }
  // The status obeys the Ctrl-Z too: the shutdown after it is not added. The second space before
  // "Mon" is the one that follows the colon in the log.
  EXPECT_EQ(ReadLogText("Start at     : Mon\n\x1aserver shutdown @ Tue\n").StatusLine(), "Server started at  Mon");
}

TEST_F(WinLogTest, ColumnsOfARecord) {
  // The expiry comes 61 seconds after kNoon, hence 12:01:01 and a duration of 1m1s.
  const UsageReport report = ReadLogText(CheckOut("bob", "host1", 5, kNoon) + Expiry("bob", "host1", "5--1766059261"));
  // Stops the test if there is no record, because the next line takes the first one without a
  // check.
  ASSERT_EQ(report.Records().size(), 1u);
  const ColumnTexts texts = report.Columns(report.Records()[0]);
  EXPECT_EQ(texts.user, "bob");
  EXPECT_EQ(texts.machine, "host1");
  EXPECT_EQ(texts.software, "CADpro");
  EXPECT_EQ(texts.start, kNoonText);
  EXPECT_EQ(texts.stop, "12:01:01 12-18-2025 [Time-out]");
  EXPECT_EQ(texts.duration, "1m1s");
}

TEST_F(WinLogTest, StatusLine) {
  // The start text is everything from index 14 of the trimmed line, the length of "Start at
  // :", and this does not move with the marker. In "[x]Start at     : A" index 14 falls on the
  // spaces before the colon, so "  : A" is taken. A start begins the status anew and drops the
  // shutdowns so far, while each shutdown appends " and stopped at " and its text.
  const struct {
    const char *name;
    std::string log;
    std::string status;
  } cases[] = {
      {"start and shutdown", "Start at     : Thu Dec 18 09:00:00 2025\nserver shutdown @ Thu Dec 18 13:00:00 2025\n",
       "Server started at  Thu Dec 18 09:00:00 2025 and stopped at Thu Dec 18 13:00:00 2025"},
      {"a second start replaces everything", "Start at     : A\nserver shutdown @ B\nStart at     : C\n",
       "Server started at  C"},
      {"shutdowns append", "Start at     : A\nserver shutdown @ B\nserver shutdown @ C\n",
       "Server started at  A and stopped at B and stopped at C"},
      {"the cut counts from the trimmed line", "   [x]Start at     : A\n", "Server started at   : A"},
      {"CR LF does not reach the status", "Start at     : A\r\n", "Server started at  A"},
      {"no start or shutdown line", CheckOut("bob", "h", 5, 100), std::string(kEmptyStatus)},
      {"empty log", "", std::string(kEmptyStatus)},
  };
  for (const auto &c : cases) EXPECT_EQ(ReadLogText(c.log).StatusLine(), c.status) << c.name;
  EXPECT_EQ(ReadLogText(CheckOut("bob", "h", 5, 100)).Records().size(), 1u)
      << "records are listed also when the status is unrecognized";

  // This line has 15 + 230 = 245 characters and so stays within one piece; a longer one would be
  // split, and the limit of the status would not be tested alone.
  const std::string long_start = "Start at     : " + std::string(230, 's') + "\n";
  // "Server started at  " and the 230 letters take 249 characters, so the limit of 255 leaves room
  // for just " and s" and for none of the 100 letters of the shutdown.
  EXPECT_EQ(
      ReadLogText(long_start + "server shutdown @ " + std::string(100, 'e') + "\n").StatusLine(),
      ("Server started at  " + std::string(230, 's') + " and stopped at " + std::string(100, 'e')).substr(0, 255));
}

TEST_F(WinLogTest, SaveFileLinesEndWithCarriageReturnAndLineFeed) {
  const UsageReport report = ReadLogText(CheckOut("bob", "h", 5, 100) + CheckIn("eve", "k", 6, 160));
  // The stream is binary, so the carriage returns found below were written by WriteSaveFile itself
  // and not added by the stream.
  std::FILE *file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(report.WriteSaveFile(file));
  std::rewind(file);
  char text[256] = {};
  const size_t size = std::fread(text, 1, sizeof text, file);
  std::fclose(file);
  // Eve only checked in, so her line has neither start nor stop; its three closing tabs are kept
  // before the carriage return.
  EXPECT_EQ(std::string(text, size), "bob\th\tCADpro\t00:01:40 01-01-1970\t\t\r\neve\tk\tCADpro\t\t\t\r\n");
}

TEST_F(WinLogTest, ReadLogFileReportsWhatCannotBeRead) {
  // The same report and error text go through both calls, so the good reading is made with the
  // message of the failed one still in place.
  UsageReport report;
  std::string error;
  EXPECT_FALSE(ReadLogFile("/nonexistent/kiv_lsrv.log", report, error));
  EXPECT_EQ(error, "No such file or directory");
  // Stops the test if the file cannot be read, since the status below would then say nothing about
  // its text.
  ASSERT_TRUE(ReadLogFile(KIV_TESTDATA_DIR "/log/crlf.log", report, error));
  EXPECT_EQ(report.StatusLine(), "Server started at  Thu Dec 18 09:00:00 2025 and stopped at Thu Dec 18 11:00:00 2025");
}

}  // namespace
}  // namespace kiv::winlog
