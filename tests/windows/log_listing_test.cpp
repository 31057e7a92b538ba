// The log page's records: how each is listed (names cut, the three time
// texts and when each stays empty), what Save as writes from them, and the
// file Save as leaves.
#include "log_listing.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "test_logs.h"
#include "win_log.h"

namespace norvane {
namespace {

using kiv::testlog::kNoon;

class LogListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

UsageRecord Record(std::int64_t start, std::int64_t stop, std::int64_t expire, std::string user = "bob") {
  UsageRecord record;
  record.id = 7;
  record.start = start;
  record.stop = stop;
  record.expire = expire;
  record.user = std::move(user);
  record.machine = "ws-1";
  record.software = "CADpro";
  return record;
}

const std::string kNoonText = "12:00:00 12-18-2025";

using Columns = std::array<std::string, 6>;

struct ListingCase {
  const char *name;
  UsageRecord record;
  Columns columns;  // what each column shows, "" where it stays empty
  std::string saveLine;
};

// The row a single listed record makes, column by column, as the list view
// is told it, and the record's own texts afterwards.
void ExpectListedAs(UsageRecordList &records, const Columns &columns) {
  const ReportRows rows(records);
  ASSERT_EQ(rows.Count(), 1);
  const UsageRecord &kept = *records.Head();
  for (int column = 0; column < 6; ++column) {
    SCOPED_TRACE(column);
    EXPECT_EQ(rows.Text(0, column), columns[column]);
    EXPECT_EQ(ColumnText(kept, column), columns[column]);
  }
  EXPECT_EQ(kept.user, columns[0]);
  EXPECT_EQ(kept.machine, columns[1]);
  EXPECT_EQ(kept.software, columns[2]);
  EXPECT_EQ(kept.startText, columns[3]);
  EXPECT_EQ(kept.stopText, columns[4]);
  EXPECT_EQ(kept.durationText, columns[5]);
}

TEST_F(LogListingTest, ListsEachRecordAndKeepsItsTexts) {
  const std::string user120(120, 'u'), user99(99, 'u');
  auto with = [](std::string start, std::string stop, std::string duration) {
    return Columns{"bob", "ws-1", "CADpro", std::move(start), std::move(stop), std::move(duration)};
  };
  const ListingCase cases[] = {
      {"start and stop", Record(kNoon, kNoon + 5405, 0), with(kNoonText, "13:30:05 12-18-2025", "1h30m5s"),
       "bob\tws-1\tCADpro\t" + kNoonText + "\t13:30:05 12-18-2025\t1h30m5s\r\n"},
      {"open use: only the start", Record(kNoon, 0, 0), with(kNoonText, "", ""),
       "bob\tws-1\tCADpro\t" + kNoonText + "\t\t\r\n"},
      {"no start and no end: three empty fields", Record(0, 0, 0), with("", "", ""), "bob\tws-1\tCADpro\t\t\t\r\n"},
      {"time-out only", Record(kNoon, 0, kNoon + 60), with(kNoonText, "12:01:00 12-18-2025 [Time-out]", "1m0s"),
       "bob\tws-1\tCADpro\t" + kNoonText + "\t12:01:00 12-18-2025 [Time-out]\t1m0s\r\n"},
      {"stop wins over a time-out, without its mark", Record(kNoon, kNoon + 3, kNoon + 99),
       with(kNoonText, "12:00:03 12-18-2025", "3s"),
       "bob\tws-1\tCADpro\t" + kNoonText + "\t12:00:03 12-18-2025\t3s\r\n"},
      {"stop equal to start: no duration", Record(kNoon, kNoon, 0), with(kNoonText, kNoonText, ""),
       "bob\tws-1\tCADpro\t" + kNoonText + "\t" + kNoonText + "\t\r\n"},
      {"stop before start: no duration", Record(kNoon, kNoon - 10, 0), with(kNoonText, "11:59:50 12-18-2025", ""),
       "bob\tws-1\tCADpro\t" + kNoonText + "\t11:59:50 12-18-2025\t\r\n"},
      // The later time-out lets the duration in, but the span is taken from
      // the stop, which is before the start: an empty duration.
      {"stop before start with a later time-out: empty duration", Record(kNoon, kNoon - 10, kNoon + 10),
       with(kNoonText, "11:59:50 12-18-2025", ""), "bob\tws-1\tCADpro\t" + kNoonText + "\t11:59:50 12-18-2025\t\r\n"},
      {"start 0 with a stop: the stop's seconds since the epoch", Record(0, 86400 * 3 + 61, 0),
       with("", "00:01:01 01-04-1970", "3d0h1m1s"), "bob\tws-1\tCADpro\t\t00:01:01 01-04-1970\t3d0h1m1s\r\n"},
      {"120-character user cut to 99",
       Record(0, 0, 0, user120),
       {user99, "ws-1", "CADpro", "", "", ""},
       user99 + "\tws-1\tCADpro\t\t\t\r\n"},
      {"99-character user kept",
       Record(0, 0, 0, user99),
       {user99, "ws-1", "CADpro", "", "", ""},
       user99 + "\tws-1\tCADpro\t\t\t\r\n"},
  };
  for (const ListingCase &c : cases) {
    SCOPED_TRACE(c.name);
    UsageRecordList records;
    records.Append(c.record);
    ExpectListedAs(records, c.columns);
    EXPECT_EQ(SaveText(records), c.saveLine);
  }
}

TEST_F(LogListingTest, MachineAndSoftwareAreCutInTheRecord) {
  UsageRecordList records;
  UsageRecord record = Record(0, 0, 0);
  record.machine = std::string(100, 'm');
  record.software = std::string(250, 's');
  records.Append(record);
  ExpectListedAs(records, {"bob", std::string(99, 'm'), std::string(99, 's'), "", "", ""});
  EXPECT_EQ(SaveText(records), "bob\t" + std::string(99, 'm') + "\t" + std::string(99, 's') + "\t\t\t\r\n");
}

// Row r shows the r-th record, however long the list; outside the rows and
// the six columns there is no text.
TEST_F(LogListingTest, RowsFollowTheRecordsInOrder) {
  UsageRecordList records;
  for (int i = 0; i < 100000; ++i) records.Append(Record(kNoon, kNoon + i, 0, "user" + std::to_string(i)));
  const ReportRows rows(records);
  ASSERT_EQ(rows.Count(), 100000);
  for (int row : {0, 1, 4711, 99999}) {
    SCOPED_TRACE(row);
    EXPECT_EQ(rows.Text(row, 0), "user" + std::to_string(row));
    EXPECT_EQ(rows.Text(row, 5), row == 0 ? "" : kiv::DurationText(row));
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

// The list's type-ahead search: by the user's name from a row on, either
// case for A to Z, the rest of the name ignored only when partial, round
// to the top only when wrapping.
TEST_F(LogListingTest, FindsARowByItsUser) {
  UsageRecordList records;
  for (const char *user : {"ann", "Bob", "bobby", "carl", "bob", "\xC9mile"}) records.Append(Record(0, 0, 0, user));
  const ReportRows rows(records);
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

// Records taken from a reading and listed show and save what the reading's
// own report (kiv_report --style windows) writes, names cut included.
TEST_F(LogListingTest, ListedRecordsSaveAsTheReadingWrites) {
  std::string log = FileBytes(KIV_TESTDATA_DIR "/log/server.log");
  log += kiv::testlog::CheckOut(std::string(130, 'U'), std::string(101, 'M'), 9, kNoon, std::string(240, 'S'));
  log += kiv::testlog::Expiry(std::string(130, 'U'), std::string(101, 'M'), "9--" + std::to_string(kNoon + 7));
  const kiv::winlog::UsageReport report = kiv::winlog::ReadLogText(log);
  UsageRecordList records = UsageRecordList::FromReport(report);
  ASSERT_EQ(records.Count(), report.Records().size());
  const ReportRows rows(records);
  ASSERT_EQ(rows.Count(), static_cast<int>(records.Count()));
  for (int row = 0; row < rows.Count(); ++row) {
    SCOPED_TRACE(row);
    const kiv::winlog::ColumnTexts texts = report.Columns(report.Records()[static_cast<size_t>(row)]);
    const Columns expected = {texts.user, texts.machine, texts.software, texts.start, texts.stop, texts.duration};
    for (int column = 0; column < 6; ++column) EXPECT_EQ(rows.Text(row, column), expected[column]);
  }
  EXPECT_EQ(SaveText(records), ReadingSaveBytes(report));
  EXPECT_EQ(records.Count(), 4u);
}

// What Refresh finds: a log that cannot be opened gives nothing; one
// without start and shutdown lines gives the empty-log text and its records.
TEST_F(LogListingTest, ReadingForThePage) {
  const LogPageReading missing = ReadLogForPage(KIV_TESTDATA_DIR "/log/no-such.log");
  EXPECT_FALSE(missing.opened);
  EXPECT_EQ(missing.records.Count(), 0u);

  const LogPageReading full = ReadLogForPage(KIV_TESTDATA_DIR "/log/server.log");
  EXPECT_TRUE(full.opened);
  EXPECT_EQ(full.statusLine, "Server started at  Thu Dec 18 09:00:00 2025 and stopped at Thu Dec 18 13:00:00 2025");
  EXPECT_EQ(full.records.Count(), 3u);

  const LogPageReading noStart = ReadLogForPage(KIV_TESTDATA_DIR "/log/nostart.log");
  EXPECT_TRUE(noStart.opened);
  EXPECT_EQ(noStart.statusLine, "The log file is empty or it is in unrecognized format");
  EXPECT_GT(noStart.records.Count(), 0u);
}

TEST_F(LogListingTest, ClearFreesLongListsAndMoveHandsThemOver) {
  UsageRecordList records;
  for (int i = 0; i < 300000; ++i) records.Append(Record(i, 0, 0));
  UsageRecordList taken = std::move(records);
  EXPECT_EQ(records.Count(), 0u);
  EXPECT_EQ(records.Head(), nullptr);
  EXPECT_EQ(taken.Count(), 300000u);
  taken.Clear();
  EXPECT_EQ(taken.Head(), nullptr);
  taken.Append(Record(1, 0, 0));
  EXPECT_EQ(taken.Count(), 1u);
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
  UsageRecordList records;
  records.Append(Record(kNoon, kNoon + 5405, 0));
  records.Append(Record(0, 0, 0, "ann"));
  const ReportRows rows(records);
  std::string reason;
  EXPECT_EQ(SaveReport(records, path, reason), SaveResult::kSaved);
  EXPECT_EQ(FileBytes(path), "bob\tws-1\tCADpro\t" + kNoonText +
                                 "\t13:30:05 12-18-2025\t1h30m5s\r\n"
                                 "ann\tws-1\tCADpro\t\t\t\r\n");
}

TEST_F(SaveReportTest, EmptyReportGivesAnEmptyFile) {
  const std::string path = dir_ + "/empty.txt";
  std::string reason;
  EXPECT_EQ(SaveReport(UsageRecordList(), path, reason), SaveResult::kSaved);
  EXPECT_EQ(FileBytes(path), "");
}

TEST_F(SaveReportTest, FileThatCannotBeOpenedIsNotOpened) {
  std::string reason;
  EXPECT_EQ(SaveReport(UsageRecordList(), dir_ + "/no/such/folder/r.txt", reason), SaveResult::kNotOpened);
  EXPECT_EQ(reason, "");
  EXPECT_EQ(SaveReport(UsageRecordList(), dir_, reason), SaveResult::kNotOpened);  // a folder
}

// A full disk, small report or large: the failure and its reason.
TEST_F(SaveReportTest, WriteFailureGivesItsReason) {
  for (int count : {1, 5000}) {
    SCOPED_TRACE(count);
    UsageRecordList records;
    for (int i = 0; i < count; ++i) records.Append(Record(kNoon, kNoon + i, 0));
    std::string reason;
    EXPECT_EQ(SaveReport(records, "/dev/full", reason), SaveResult::kFailed);
    EXPECT_EQ(reason, "No space left on device");
  }
}

}  // namespace
}  // namespace norvane
