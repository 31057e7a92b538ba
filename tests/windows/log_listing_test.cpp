// The log page's rows: what each shows (names cut, the three time texts
// and when each stays empty), the type-ahead search, what Save as writes
// from them, and the file Save as leaves.
#include "log_listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "test_logs.h"
#include "win_log.h"

namespace kiv::windows {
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

// A file system in memory for Save as: each name holds its bytes and what
// kind of target it is; calls fail on demand.
class FakeSaveFiles : public SaveFileApi {
 public:
  struct Entry {
    std::string bytes;
    Target target = Target::kFile;
  };
  std::map<std::string, Entry> entries;
  bool failCreate = false, failOpen = false, failClose = false, failReplace = false;
  std::size_t diskRoom = std::numeric_limits<std::size_t>::max();  // bytes a write may still add
  int temporariesMade = 0;

  Target Examine(const std::string &path) override {
    const auto entry = entries.find(path);
    return entry == entries.end() ? Target::kNone : entry->second.target;
  }
  File CreateBeside(const std::string &path, std::string &name) override {
    if (failCreate) return Fail("the folder takes no new file");
    name = path + ".new" + std::to_string(++temporariesMade);
    entries[name] = Entry{};
    return Open(name);
  }
  File OpenForWriting(const std::string &path) override {
    if (failOpen || Examine(path) == Target::kUnopenable) return Fail("cannot be opened");
    entries[path].bytes.clear();
    return Open(path);
  }
  bool Write(File file, const char *data, std::size_t size) override {
    const std::size_t taken = std::min(size, diskRoom);
    entries.at(open_.at(file)).bytes.append(data, taken);
    diskRoom -= taken;
    return taken == size || Fail("the disk is full");
  }
  bool Close(File file) override {
    EXPECT_EQ(open_.erase(file), 1u);
    return !failClose || Fail("the close failed");
  }
  bool Replace(const std::string &replacement, const std::string &path, bool replacing) override {
    EXPECT_EQ(replacing, Examine(path) == Target::kFile);
    if (failReplace) return Fail("the file is in use");
    entries[path] = Entry{entries.at(replacement).bytes, Target::kFile};
    entries.erase(replacement);
    return true;
  }
  void Remove(const std::string &path) override { entries.erase(path); }
  std::string LastError() override { return error_; }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto &entry : entries) names.push_back(entry.first);
    return names;
  }
  bool AllClosed() const { return open_.empty(); }

 private:
  File Open(const std::string &name) {
    open_[++next_] = name;
    return next_;
  }
  // Keeps the reason and answers "failed" (0 or false).
  File Fail(const char *reason) {
    error_ = reason;
    return 0;
  }

  std::map<File, std::string> open_;
  File next_ = 0;
  std::string error_;
};

const std::string kReport =
    "bob\tws-1\tCADpro\t" + kNoonText + "\t13:30:05 12-18-2025\t1h30m5s\r\nann\tws-1\tCADpro\t\t\t\r\n";
const std::string kOld(3000, 'o');

ReportRows TwoRows() {
  return RowsOf(CheckOut("bob", "ws-1", 7, kNoon) + CheckIn("bob", "ws-1", 7, kNoon + 5405) +
                CheckIn("ann", "ws-1", 8, 0));
}

struct SaveCase {
  const char *name;
  bool exists;  // report.txt holds kOld beforehand
  SaveFileApi::Target target;
  void (*fault)(FakeSaveFiles &);
  SaveResult result;
  std::string reason;
  std::string bytes;  // what report.txt holds afterwards; "<none>" when there is none
  bool replaced;      // a temporary file took its place
};

// Where the report is written, what is left when a save fails, and what
// is said: a save cut short leaves the old file whole and no temporary
// behind; what cannot be replaced is written where it is; a target that
// cannot be opened is passed over without a reason.
TEST_F(LogListingTest, SaveReportWritesATemporaryAndReplaces) {
  using Target = SaveFileApi::Target;
  const auto none = [](FakeSaveFiles &) {};
  const SaveCase cases[] = {
      {"a new file", false, Target::kNone, none, SaveResult::kSaved, "", kReport, true},
      {"an old file replaced", true, Target::kFile, none, SaveResult::kSaved, "", kReport, true},
      {"the disk full part-way: the old file stays", true, Target::kFile, [](FakeSaveFiles &f) { f.diskRoom = 40; },
       SaveResult::kFailed, "the disk is full", kOld, false},
      {"the disk full for a new file: no file", false, Target::kNone, [](FakeSaveFiles &f) { f.diskRoom = 0; },
       SaveResult::kFailed, "the disk is full", "<none>", false},
      {"the close fails: the old file stays", true, Target::kFile, [](FakeSaveFiles &f) { f.failClose = true; },
       SaveResult::kFailed, "the close failed", kOld, false},
      {"not replaceable: written where it is", true, Target::kFile, [](FakeSaveFiles &f) { f.failReplace = true; },
       SaveResult::kSaved, "", kReport, false},
      {"no new file in the folder: written where it is", true, Target::kFile,
       [](FakeSaveFiles &f) { f.failCreate = true; }, SaveResult::kSaved, "", kReport, false},
      {"a device, a link or a linked file: written where it is", true, Target::kInPlace, none, SaveResult::kSaved, "",
       kReport, false},
      {"written where it is, the disk full", true, Target::kInPlace, [](FakeSaveFiles &f) { f.diskRoom = 40; },
       SaveResult::kFailed, "the disk is full", kReport.substr(0, 40), false},
      {"cannot be opened: nothing written, nothing said", true, Target::kUnopenable, none, SaveResult::kNotOpened, "",
       kOld, false},
      {"a folder that takes no file", false, Target::kNone, [](FakeSaveFiles &f) { f.failCreate = f.failOpen = true; },
       SaveResult::kNotOpened, "", "<none>", false},
  };
  const std::string path = "C:\\reports\\report.txt";
  for (const SaveCase &c : cases) {
    SCOPED_TRACE(c.name);
    FakeSaveFiles files;
    if (c.exists) files.entries[path] = {kOld, c.target};
    c.fault(files);
    std::string reason;
    EXPECT_EQ(SaveReport(files, TwoRows(), path, reason), c.result);
    EXPECT_EQ(reason, c.reason);
    const bool present = files.entries.count(path) != 0;
    EXPECT_EQ(present ? files.entries[path].bytes : "<none>", c.bytes);
    EXPECT_EQ(files.Names().size(), present ? 1u : 0u) << "no temporary file is left";
    EXPECT_TRUE(files.AllClosed());
    if (c.replaced) {
      EXPECT_EQ(files.temporariesMade, 1);
    }
    if (c.target == Target::kInPlace || c.target == Target::kUnopenable) {
      EXPECT_EQ(files.temporariesMade, 0);
      EXPECT_EQ(files.entries[path].target, c.target);
    }
  }
}

TEST_F(LogListingTest, SaveReportOfNoRowsGivesAnEmptyFile) {
  FakeSaveFiles files;
  files.entries["r.txt"] = {kOld, SaveFileApi::Target::kFile};
  std::string reason;
  EXPECT_EQ(SaveReport(files, ReportRows(), "r.txt", reason), SaveResult::kSaved);
  EXPECT_EQ(files.entries["r.txt"].bytes, "");
}

// A long report goes out in several writes; the disk filling at any of
// them fails the save and keeps the old file.
TEST_F(LogListingTest, SaveReportOfManyRowsFailsWhereverTheDiskFills) {
  std::string log;
  for (int i = 0; i < 5000; ++i) log += CheckOut("user" + std::to_string(i % 97), "ws-1", i + 1, kNoon + i);
  const ReportRows rows = RowsOf(log);
  const std::string whole = SaveText(rows);
  ASSERT_GT(whole.size(), 3u << 16);
  for (std::size_t room : {whole.size(), whole.size() - 1, std::size_t{1} << 16, std::size_t{0}}) {
    SCOPED_TRACE(room);
    FakeSaveFiles files;
    files.entries["r.txt"] = {kOld, SaveFileApi::Target::kFile};
    files.diskRoom = room;
    std::string reason;
    const SaveResult result = SaveReport(files, rows, "r.txt", reason);
    EXPECT_EQ(result, room == whole.size() ? SaveResult::kSaved : SaveResult::kFailed);
    EXPECT_EQ(files.entries["r.txt"].bytes, room == whole.size() ? whole : kOld);
    EXPECT_EQ(files.Names().size(), 1u);
  }
}

}  // namespace
}  // namespace kiv::windows
