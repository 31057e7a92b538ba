// The log page's rows: what each shows (names cut, the three time texts
// and when each stays empty), the type-ahead search, what Save as writes
// from them, and the file Save as leaves.
#include "log_listing.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "test_logs.h"
#include "win_log.h"

namespace norvane {
namespace {

using namespace kiv::testlog;

class LogListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

const std::string kNoonText = "12:00:00 12-18-2025";

using Columns = std::array<std::string, 6>;

ReportRows RowsOf(const std::string &log) { return ReportRows(kiv::winlog::ReadLogText(log)); }

// Every row's six texts as the list asks for them.
std::vector<Columns> Listed(const ReportRows &rows) {
  std::vector<Columns> listed;
  for (int row = 0; row < rows.Count(); ++row) {
    Columns texts;
    for (int column = 0; column < 6; ++column) texts[static_cast<size_t>(column)] = rows.Text(row, column);
    listed.push_back(texts);
  }
  return listed;
}

struct ListingCase {
  const char *name;
  std::string log;
  Columns columns;  // what each column of the one row shows, "" where it stays empty
};

// A row shows its record's names cut to 99 characters and its three time
// texts, each column empty where the record has no such time; Save as
// writes the same six texts with tabs and CR LF.
TEST_F(LogListingTest, ListsEachRecordAndSavesWhatItLists) {
  const std::string long110(110, 'u'), long99(99, 'u');
  const ListingCase cases[] = {
      {"start and stop",
       CheckOut("bob", "ws-1", 7, kNoon) + CheckIn("bob", "ws-1", 7, kNoon + 5405),
       {"bob", "ws-1", "CADpro", kNoonText, "13:30:05 12-18-2025", "1h30m5s"}},
      {"open use: only the start", CheckOut("bob", "ws-1", 7, kNoon), {"bob", "ws-1", "CADpro", kNoonText, "", ""}},
      {"no start and no end", CheckIn("bob", "ws-1", 7, kNoon), {"bob", "ws-1", "CADpro", "", "", ""}},
      {"time-out",
       CheckOut("bob", "ws-1", 7, kNoon) + Expiry("bob", "ws-1", "7--" + std::to_string(kNoon + 60)),
       {"bob", "ws-1", "CADpro", kNoonText, "12:01:00 12-18-2025 [Time-out]", "1m0s"}},
      {"names cut to 99 characters",
       CheckOut(long110, std::string(100, 'm'), 7, kNoon, std::string(200, 's')),
       {long99, std::string(99, 'm'), std::string(99, 's'), kNoonText, "", ""}},
      {"a 99-character name kept", CheckIn(long99, "ws-1", 7, kNoon), {long99, "ws-1", "CADpro", "", "", ""}},
  };
  for (const ListingCase &c : cases) {
    SCOPED_TRACE(c.name);
    const ReportRows rows = RowsOf(c.log);
    ASSERT_EQ(rows.Count(), 1);
    EXPECT_EQ(Listed(rows)[0], c.columns);
    const Columns &t = c.columns;
    EXPECT_EQ(SaveText(rows), t[0] + "\t" + t[1] + "\t" + t[2] + "\t" + t[3] + "\t" + t[4] + "\t" + t[5] + "\r\n");
  }
}

// Row r shows the r-th record, however long the list; outside the rows and
// the six columns there is no text.
TEST_F(LogListingTest, RowsFollowTheRecordsInOrder) {
  std::string log;
  for (int i = 0; i < 100000; ++i) log += CheckOut("user" + std::to_string(i), "ws", i + 1, kNoon + i);
  const ReportRows rows = RowsOf(log);
  ASSERT_EQ(rows.Count(), 100000);
  for (int row : {0, 1, 4711, 99999}) {
    SCOPED_TRACE(row);
    EXPECT_EQ(rows.Text(row, 0), "user" + std::to_string(row));
    EXPECT_EQ(rows.Text(row, 3), kiv::LocalTimeFormatter().Text(kNoon + row));
  }
  for (const auto &[row, column] : {std::pair{-1, 0}, {100000, 0}, {0, -1}, {0, 6}}) {
    SCOPED_TRACE(std::to_string(row) + "," + std::to_string(column));
    EXPECT_EQ(rows.Text(row, column), "");
  }
  EXPECT_EQ(ReportRows().Count(), 0);
  EXPECT_EQ(ReportRows().Text(0, 0), "");
}

struct FindCase {
  const char *text;
  int start;
  bool partial, wrap;
  int row;
};

// The list's type-ahead search: by the user's name as listed, from a row
// on, either case for A to Z, the rest of the name ignored only when
// partial, round to the top only when wrapping.
TEST_F(LogListingTest, FindsARowByItsUser) {
  std::string log;
  long id = 0;
  for (const std::string &user :
       std::vector<std::string>{"ann", "Bob", "bobby", "carl", "bob", "\xC9mile", std::string(120, 'z')})
    log += CheckIn(user, "ws", ++id, kNoon);
  const ReportRows rows = RowsOf(log);
  const FindCase cases[] = {
      {"bob", 0, true, true, 1},     {"BOB", 2, true, false, 2},  {"bob", 2, false, false, 4},
      {"bobby", 3, true, false, -1}, {"bobby", 3, true, true, 2}, {"an", 1, true, true, 0},
      {"an", 1, true, false, -1},    {"a", -1, true, false, 0},   {"carl", 6, false, true, 3},
      {"carl", 6, false, false, -1}, {"bo", 0, false, true, -1},  {"bobbyx", 0, true, true, -1},
      {"\xE9", 0, true, true, -1},   {"\xC9m", 0, true, true, 5},
  };
  for (const FindCase &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " from " + std::to_string(c.start) + (c.partial ? " partial" : "") +
                 (c.wrap ? " wrap" : ""));
    EXPECT_EQ(rows.Find(c.text, c.start, c.partial, c.wrap), c.row);
  }
  // The user as listed: its first 99 characters.
  EXPECT_EQ(rows.Find(std::string(99, 'z'), 0, false, false), 6);
  EXPECT_EQ(rows.Find(std::string(100, 'z'), 0, true, false), -1);
  EXPECT_EQ(ReportRows().Find("a", 0, true, true), -1);
}

std::string FileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ReadingSaveBytes(const kiv::winlog::UsageReport &report) {
  std::FILE *out = std::tmpfile();
  EXPECT_TRUE(report.WriteSaveFile(out));
  std::string bytes(static_cast<size_t>(std::ftell(out)), '\0');
  std::rewind(out);
  EXPECT_EQ(std::fread(&bytes[0], 1, bytes.size(), out), bytes.size());
  std::fclose(out);
  return bytes;
}

// The rows of a reading show, row by row and column by column, what the
// reading's own report (kiv_report --style windows) writes, and Save as
// writes the same bytes.
TEST_F(LogListingTest, ListedRowsAreTheReadingsReport) {
  std::string log = FileBytes(KIV_TESTDATA_DIR "/log/server.log");
  log += CheckOut(std::string(130, 'U'), std::string(101, 'M'), 9, kNoon, std::string(240, 'S'));
  log += Expiry(std::string(130, 'U'), std::string(101, 'M'), "9--" + std::to_string(kNoon + 7));
  const ReportRows rows = RowsOf(log);
  const kiv::winlog::UsageReport report = kiv::winlog::ReadLogText(log);
  std::string listed;
  for (const Columns &texts : Listed(rows))
    listed +=
        texts[0] + "\t" + texts[1] + "\t" + texts[2] + "\t" + texts[3] + "\t" + texts[4] + "\t" + texts[5] + "\r\n";
  EXPECT_EQ(listed, ReadingSaveBytes(report));
  EXPECT_EQ(SaveText(rows), ReadingSaveBytes(report));
  EXPECT_EQ(rows.Count(), 4);
}

// What Refresh finds: a log that cannot be opened gives nothing; one
// without start and shutdown lines gives the empty-log text and its records.
TEST_F(LogListingTest, ReadingForThePage) {
  const LogPageReading missing = ReadLogForPage(KIV_TESTDATA_DIR "/log/no-such.log");
  EXPECT_FALSE(missing.opened);
  EXPECT_TRUE(missing.report.Empty());

  const LogPageReading full = ReadLogForPage(KIV_TESTDATA_DIR "/log/server.log");
  EXPECT_TRUE(full.opened);
  EXPECT_EQ(full.statusLine, "Server started at  Thu Dec 18 09:00:00 2025 and stopped at Thu Dec 18 13:00:00 2025");
  EXPECT_EQ(full.report.Records().size(), 3u);

  const LogPageReading noStart = ReadLogForPage(KIV_TESTDATA_DIR "/log/nostart.log");
  EXPECT_TRUE(noStart.opened);
  EXPECT_EQ(noStart.statusLine, "The log file is empty or it is in unrecognized format");
  EXPECT_FALSE(noStart.report.Empty());
}

// A log source that gives `log` in slices of `slice` bytes and fails once
// `failAt` bytes have been given (never when that is past the log's end).
LogBytesSource FailingSource(const std::string &log, std::size_t failAt, std::size_t slice) {
  auto given = std::make_shared<std::size_t>(0);
  return [=](char *buffer, std::size_t room, std::size_t &got) {
    got = 0;
    if (*given >= failAt) return false;
    got = std::min({room, slice, failAt - *given, log.size() - *given});
    std::copy_n(log.data() + *given, got, buffer);
    *given += got;
    return true;
  };
}

// A read error part-way through the log ends the reading there: the
// records of the lines read whole before it are listed, with the status
// those lines gave; the line the error cut is not read.
TEST_F(LogListingTest, ReadErrorPartWayListsWhatWasReadBeforeIt) {
  const std::string head = "Start at     : Thu Dec 18 09:00:00 2025\n" + CheckOut("ann", "ws-1", 1, kNoon) +
                           CheckOut("bob", "ws-2", 2, kNoon + 60);
  const std::string tail = CheckIn("ann", "ws-1", 1, kNoon + 120) + "server shutdown @ Thu Dec 18 13:00:00 2025\n";
  const std::string log = head + tail;
  const std::string started = "Server started at  Thu Dec 18 09:00:00 2025";
  struct Case {
    const char *name;
    std::size_t failAt, slice;
    int rows;
    std::string status;
    std::string firstStop;  // column 4 of the first row
  };
  const std::size_t inShutdownLine = log.size() - 10;
  const std::string stopText = "12:02:00 12-18-2025";
  const Case cases[] = {
      {"at a line end", head.size(), 4096, 2, started, ""},
      {"inside a line, a slice at a time", head.size() + 30, 7, 2, started, ""},
      {"inside the shutdown line: its start is not read", inShutdownLine, 4096, 2, started, stopText},
      {"at the first read", 0, 4096, 0, "The log file is empty or it is in unrecognized format", ""},
      {"none: the whole log", std::string::npos, 4096, 2, started + " and stopped at Thu Dec 18 13:00:00 2025",
       stopText},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LogPageReading reading = ReadLogForPage(FailingSource(log, std::min(c.failAt, log.size() + 1), c.slice));
    EXPECT_TRUE(reading.opened);
    EXPECT_EQ(reading.statusLine, c.status);
    const ReportRows rows(std::move(reading.report));
    ASSERT_EQ(rows.Count(), c.rows);
    if (c.rows > 0) {
      EXPECT_EQ(rows.Text(0, 0), "ann");
      EXPECT_EQ(rows.Text(0, 4), c.firstStop);
      EXPECT_EQ(rows.Text(1, 0), "bob");
    }
  }
}

// Lines much longer than the reading's buffer, and logs longer than it,
// read as the reading does in one piece.
TEST_F(LogListingTest, ReadingInBuffersReadsAsOnePiece) {
  std::string log = "Start at     : Thu Dec 18 09:00:00 2025\n" + std::string(3 << 20, 'x') + "\n";
  for (int i = 0; i < 30000; ++i) log += CheckOut("user" + std::to_string(i % 97), "ws", i + 1, kNoon + i);
  log += std::string(1 << 21, 'y');  // no line end at the end of the log
  for (std::size_t slice : {std::size_t{1} << 22, std::size_t{65536}, std::size_t{4093}}) {
    SCOPED_TRACE(slice);
    LogPageReading reading = ReadLogForPage(FailingSource(log, log.size() + 1, slice));
    const ReportRows rows(std::move(reading.report));
    EXPECT_EQ(SaveText(rows), SaveText(RowsOf(log)));
    EXPECT_EQ(rows.Count(), 30000);
  }
}

class SaveReportTest : public LogListingTest {
 protected:
  void SetUp() override {
    LogListingTest::SetUp();
    char pattern[] = "/tmp/log_listing_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string dir_;
};

TEST_F(SaveReportTest, WritesTheLinesAndReplacesAnOldFile) {
  const std::string path = dir_ + "/report.txt";
  {
    std::ofstream old(path);
    old << std::string(500, 'x');
  }
  const ReportRows rows = RowsOf(CheckOut("bob", "ws-1", 7, kNoon) + CheckIn("bob", "ws-1", 7, kNoon + 5405) +
                                 CheckIn("ann", "ws-1", 8, 0));
  std::string reason;
  EXPECT_EQ(SaveReport(rows, path, reason), SaveResult::kSaved);
  EXPECT_EQ(FileBytes(path), "bob\tws-1\tCADpro\t" + kNoonText +
                                 "\t13:30:05 12-18-2025\t1h30m5s\r\n"
                                 "ann\tws-1\tCADpro\t\t\t\r\n");
}

TEST_F(SaveReportTest, EmptyReportGivesAnEmptyFile) {
  const std::string path = dir_ + "/empty.txt";
  std::string reason;
  EXPECT_EQ(SaveReport(ReportRows(), path, reason), SaveResult::kSaved);
  EXPECT_EQ(FileBytes(path), "");
}

TEST_F(SaveReportTest, FileThatCannotBeOpenedIsNotOpened) {
  std::string reason;
  EXPECT_EQ(SaveReport(ReportRows(), dir_ + "/no/such/folder/r.txt", reason), SaveResult::kNotOpened);
  EXPECT_EQ(reason, "");
  EXPECT_EQ(SaveReport(ReportRows(), dir_, reason), SaveResult::kNotOpened);  // a folder
}

// A full disk, small report or large: the failure and its reason.
TEST_F(SaveReportTest, WriteFailureGivesItsReason) {
  for (int count : {1, 5000}) {
    SCOPED_TRACE(count);
    std::string log;
    for (int i = 0; i < count; ++i) log += CheckIn("bob", "ws-1", i + 1, kNoon + i);
    std::string reason;
    EXPECT_EQ(SaveReport(RowsOf(log), "/dev/full", reason), SaveResult::kFailed);
    EXPECT_EQ(reason, "No space left on device");
  }
}

}  // namespace
}  // namespace norvane
