// The Unix reading of the server log and the rows of its usage report.
#include "unix_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "test_logs.h"

namespace kiv::unixlog {
namespace {

using namespace kiv::testlog;
using namespace std::string_literals;

// Checks the Unix reader by giving it composed log texts and comparing what comes back as text:
// the rows of the usage report and its status. Read is the short way from a log to both; the
// slicing tests use LogReader directly, with Feed called in text order and Finish once at the end.
// RowCases is shared: one test compares each log with its expected rows, another joins the logs
// into one long text and compares sliced reading with whole reading. The expected times are clock
// texts, so they hold only in the zone that SetUp sets before each test.
struct Report {
  std::vector<std::string> rows;
  std::string status;
};

// The report is local to this function, so each row is copied from its view into a string of its
// own. The result stays valid after the report is gone, also when Read is called on a temporary
// log inside an EXPECT.
Report Read(const std::string &log) {
  const UsageReport report = ReadLogText(log);
  Report result;
  report.ForEachRow([&](std::string_view row) { result.rows.emplace_back(row); });
  result.status = report.StatusText();
  return result;
}

// SetUp runs before every test of the fixture, so a test that changes the zone, as
// RowTimesFollowTheTimeZone does, leaves nothing behind for the tests after it.
class UnixLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last argument 1 replaces a TZ already set in the environment; with 0 the expected texts
    // would depend on the machine's own zone.
    setenv("TZ", "UTC", 1);
    // localtime_r need not look at TZ again by itself, so a changed TZ has to be followed by
    // tzset.
    tzset();
  }
};

// A log and the complete list of rows it must give, in order. The lists are compared whole, so a
// surplus row fails as well as a missing one, and an empty list means that no record may be made.
struct RowCase {
  const char *name;
  std::string log;
  std::vector<std::string> rows;
};

// How a row shows kNoon when the zone is UTC: the time first, then month, day and year.
const std::string kNoonText = "12:00:00 12-18-2025";

// Rows join user, machine, software and start with three spaces; stop and duration follow once
// there is a stop. A record needs "processing request", then "Authorized", then "waiting for
// request". The duration is stop minus start: kNoon + 5405 gives 5405 s = 1h30m5s. A record is
// found again by its id alone, so a later commit with the same id, even by another user, sets the
// stop and keeps the first names. In "12--34-5" the id is 12 and the time 34, so an expiry at 94
// gives 1m0s.
std::vector<RowCase> RowCases() {
  // The names as they are left after the cut from 100 bytes to 63. In the expected row they take
  // 63 + 3 + 63 + 3 = 132 bytes, so the limit of 255 leaves 123 of the 200 software letters and
  // nothing of the start time.
  const std::string u63(63, 'u'), m63(63, 'm');
  // The piece cases count bytes: 246 letters and the 10 of "Authorized" make 256, so the final "d"
  // falls into the next piece and the marker is lost; with 245 the marker just fits. After 255
  // letters the client marker opens the second piece and is seen. In the case of large numbers the
  // id 99999999999 is held at 2147483647, which is why the expiry with that id finds the record,
  // and 65 - 5 gives 1m0s.
  return {
      {"use with start and end",
       CheckOut("bob", "host1", 5, kNoon) + CheckIn("bob", "host1", 5, kNoon + 5405),
       {"bob   host1   CADpro   " + kNoonText + "   13:30:05 12-18-2025   1h30m5s"}},
      {"open use shows only its start", CheckOut("bob", "host1", 5, kNoon), {"bob   host1   CADpro   " + kNoonText}},
      {"commit without startup makes a record with no start",
       CheckIn("bob", "host1", 5, kNoon),
       {"bob   host1   CADpro   unknown   "}},
      {"time-out",
       CheckOut("bob", "host1", 5, kNoon) + Expiry("bob", "host1", "5--1766066400"),
       {"bob   host1   CADpro   " + kNoonText + "   14:00:00 12-18-2025[Time-out]   2h0m0s"}},
      {"expiry matches by id alone",
       CheckOut("bob", "host1", 5, kNoon) + Expiry("somebody", "else", "5--1766059260"),
       {"bob   host1   CADpro   " + kNoonText + "   12:01:00 12-18-2025[Time-out]   1m0s"}},
      {"stop wins over expiry",
       CheckOut("bob", "host1", 5, kNoon) + Expiry("bob", "host1", "5--1766066400") +
           CheckIn("bob", "host1", 5, kNoon + 60),
       {"bob   host1   CADpro   " + kNoonText + "   12:01:00 12-18-2025   1m0s"}},
      {"client marker inside the line",
       "processing request\n[pid 7] client bob on host requesting [5--100]\n<app: CAD> startup @ 1\n"
       "Authorized\nwaiting for request\n",
       {"bob   host   CAD   00:01:40 01-01-1970"}},
      {"several dashes: id before the first pair, time up to the next dash",
       "processing request\nclient bob on h requesting [12--34-5]\n<app: CAD> startup @ 1\nAuthorized\n"
       "waiting for request\n" +
           Expiry("bob", "h", "12--94"),
       {"bob   h   CAD   00:00:34 01-01-1970   00:01:34 01-01-1970[Time-out]   1m0s"}},
      {"expiry with id 0 or a negative id changes nothing",
       "processing request\n<app: CAD> startup @ 1\nAuthorized\nwaiting for request\n" + CheckOut("bob", "h", -3, 100) +
           Expiry("x", "y", "0--500") + Expiry("bob", "h", "-3--500"),
       {"      CAD   unknown   ", "bob   h   CADpro   00:01:40 01-01-1970"}},
      {"CR LF keeps the carriage return in the line",
       "processing request\r\nclient bob on host1 requesting [5--100]\r\n<app: CAD> startup @ 1\r\n"
       "Authorized\r\nwaiting for request\r\n",
       {"bob   host1   CAD   00:01:40 01-01-1970"}},
      {"a long line is read in pieces of 255 bytes",
       "processing request\n" + std::string(255, 'x') +
           "client bob on h requesting [9--100]\n<app: CAD> startup @ 1\nAuthorized\nwaiting for request\n",
       {"bob   h   CAD   00:01:40 01-01-1970"}},
      {"a marker cut by the piece boundary is not seen",
       "processing request\nclient bob on h requesting [9--100]\n<app: CAD> startup @ 1\n" + std::string(246, 'x') +
           "Authorized\nwaiting for request\n",
       {}},
      {"255 bytes and a line feed: the marker is in the first piece",
       "processing request\nclient bob on h requesting [9--100]\n<app: CAD> startup @ 1\n" + std::string(245, 'x') +
           "Authorized\nwaiting for request\n",
       {"bob   h   CAD   00:01:40 01-01-1970"}},
      {"names are cut to 63 bytes and the row to 255",
       "processing request\nclient " + std::string(100, 'u') + " on " + std::string(100, 'm') +
           " requesting [5--100]\n<app: " + std::string(200, 's') +
           "> startup @ 1\nAuthorized\n"
           "waiting for request\n",
       {(u63 + "   " + m63 + "   " + std::string(200, 's') + "   00:01:40 01-01-1970").substr(0, 255)}},
      {"stop before start: no duration part",
       CheckOut("bob", "h", 5, kNoon + 100) + CheckIn("bob", "h", 5, kNoon),
       {"bob   h   CADpro   12:01:40 12-18-2025   " + kNoonText}},
      {"stop before start with a later expiry: an empty duration",
       CheckOut("bob", "h", 5, kNoon + 100) + CheckIn("bob", "h", 5, kNoon) + Expiry("bob", "h", "5--1766059500"),
       {"bob   h   CADpro   12:01:40 12-18-2025   " + kNoonText + "   "}},
      {"an id reused by another user only moves the stop",
       CheckOut("bob", "h1", 5, kNoon) + CheckOut("eve", "h2", 5, kNoon + 60, "MeshGen"),
       {"bob   h1   CADpro   " + kNoonText + "   12:01:00 12-18-2025   1m0s"}},
      {"the same id three times: names from the first, stop from the third",
       CheckOut("bob", "h1", 5, kNoon) + CheckIn("bob", "h1", 5, kNoon + 60) + CheckIn("x", "y", 5, kNoon + 3600),
       {"bob   h1   CADpro   " + kNoonText + "   13:00:00 12-18-2025   1h0m0s"}},
      {"two uses by one user are two rows in order of their first commit",
       CheckOut("bob", "h", 8, kNoon + 10) + CheckOut("bob", "h", 3, kNoon) + CheckIn("bob", "h", 8, kNoon + 70),
       {"bob   h   CADpro   12:00:10 12-18-2025   12:01:10 12-18-2025   1m0s", "bob   h   CADpro   " + kNoonText}},
      {"a line with two markers is the earlier kind only",
       "processing request\nclient bob on h requesting [5--100]\n<app: CAD> startup @ 1\n"
       "Authorized processing request\nwaiting for request\n",
       {"bob   h   CAD   00:01:40 01-01-1970"}},
      {"no commit before authorization",
       "processing request\nclient bob on h requesting [5--100]\n<app: CAD> startup @ 1\nwaiting for request\n"
       "processing request\n",
       {}},
      {"a second request line clears the pending request",
       "processing request\nclient bob on h requesting [5--100]\n<app: CAD> startup @ 1\nprocessing request\n"
       "<app: X> startup @ 1\nAuthorized\nwaiting for request\n",
       {"      X   unknown   "}},
      {"a client line outside a request is ignored",
       "client bob on h requesting [5--100]\nprocessing request\n<app: CAD> startup @ 1\nAuthorized\n"
       "waiting for request\n",
       {"      CAD   unknown   "}},
      {"client bracket without a double dash keeps the pending id and time",
       "processing request\nclient bob on h requesting [5--100]\nclient eve on h2 requesting [77]\n"
       "<app: CAD> startup @ 1\nAuthorized\nwaiting for request\n",
       {"eve   h2   CAD   00:01:40 01-01-1970"}},
      {"client fields after the first failed one keep their values",
       "processing request\nclient bob on h requesting [5--100]\nclient eve on  requesting [6--200]\n"
       "<app: CAD> startup @ 1\nAuthorized\nwaiting for request\n",
       {"eve   h   CAD   00:01:40 01-01-1970"}},
      {"searches start at \"client \": a \" on \" overlapping its end leaves no user, nothing is taken",
       "processing request\nclient bob on h requesting [5--100]\nclient on judy on host requesting [4--200]\n"
       "<app: CAD> startup @ 1\nAuthorized\nwaiting for request\n",
       {"bob   h   CAD   00:01:40 01-01-1970"}},
      {"searches start at \"client \": a \"]\" inside the user ends the bracket before it opens",
       "processing request\nclient bob on h requesting [5--200]\nclient b]ob on h2 requesting [1--100]\n"
       "<app: CAD> startup @ 1\nAuthorized\nwaiting for request\n",
       {"b]ob   h2   CAD   00:03:20 01-01-1970"}},
      {"text before \"client \" is not searched",
       "processing request\nx on y ] z requesting [ client bob on h requesting [5--100]\n"
       "<app: CAD> startup @ 1\nAuthorized\nwaiting for request\n",
       {"bob   h   CAD   00:01:40 01-01-1970"}},
      {"the first '>' of the line, even before \"<app: \", ends the software: none taken",
       "processing request\nclient bob on h requesting [5--100]\nx> <app: cad> startup @ 1\nAuthorized\n"
       "waiting for request\n",
       {"bob   h      unknown   "}},
      {"expiry without a double dash, or with its bracket closed before the marker, is ignored",
       CheckOut("bob", "h", 5, 100) + Expiry("bob", "h", "5") + "[x] user bob @ h has expired! [5--200]\n",
       {"bob   h   CADpro   00:01:40 01-01-1970"}},
      {"application line without '>' sets neither software nor start",
       "processing request\nclient bob on h requesting [5--100]\n<app: CAD startup @ 1\nAuthorized\n"
       "waiting for request\n",
       {"bob   h      unknown   "}},
      {"a zero byte ends the line",
       "processing request\nclient bob on h requesting [5--100]\n<app: CAD> startup @ 1\nAuthor\0ized\n"
       "waiting for request\n"s,
       {}},
      {"numbers beyond 32 bits are held at the bound",
       "processing request\nclient bob on h requesting [99999999999--5]\n<app: CAD> startup @ 1\nAuthorized\n"
       "waiting for request\n" +
           Expiry("bob", "h", "2147483647--65"),
       {"bob   h   CAD   00:00:05 01-01-1970   00:01:05 01-01-1970[Time-out]   1m0s"}},
      {"a restart closes no record",
       CheckOut("bob", "h", 5, kNoon) + "server shutdown @ Thu Dec 18 13:00:00 2025\n"
                                        "Start at     : Thu Dec 18 13:05:00 2025\n",
       {"bob   h   CADpro   " + kNoonText}},
      {"the last line counts without a line feed",
       "processing request\nclient bob on h requesting [5--100]\n<app: CAD> startup @ 1\nAuthorized\n"
       "waiting for request",
       {"bob   h   CAD   00:01:40 01-01-1970"}},
      {"empty log", "", {}},
  };
}

// EXPECT lets the loop go on after a failing case, and the case's name in the message tells which
// log it was.
TEST_F(UnixLogTest, RowsOfEachCase) {
  for (const RowCase &c : RowCases()) {
    EXPECT_EQ(Read(c.log).rows, c.rows) << c.name;
  }
}

// Slices cut anywhere (inside pieces, at zero bytes, inside "\r\n") give
// the same report as the whole text.
TEST_F(UnixLogTest, ReadingDoesNotDependOnSlices) {
  std::string all;
  // The added line feed keeps a log that ends without one from running into the first line of the
  // next. Records carry over between the joined logs, and many of them use id 5, so the rows in
  // the table no longer apply here; the reading of the whole text is the reference instead.
  for (const RowCase &c : RowCases()) all += c.log + "\n";
  const UsageReport whole = ReadLogText(all);
  // 1 puts every byte in a call of its own, 254 to 256 lie just around the 255 bytes of a piece,
  // and 4096 covers many lines at once.
  for (size_t slice : {1, 2, 7, 254, 255, 256, 4096}) {
    LogReader reader;
    // substr shortens the last slice to what is left. The view carries its length, so the zero
    // byte in one of the logs does not end the text early.
    for (size_t at = 0; at < all.size(); at += slice) reader.Feed(std::string_view(all).substr(at, slice));
    const UsageReport sliced = reader.Finish();
    // This must stop the test on a difference: the loop below uses one index for both lists and
    // would run past the end of a shorter one.
    ASSERT_EQ(sliced.Records().size(), whole.Records().size()) << slice;
    for (size_t i = 0; i < whole.Records().size(); ++i) {
      EXPECT_EQ(sliced.RowText(sliced.Records()[i]), whole.RowText(whole.Records()[i])) << slice;
    }
    EXPECT_EQ(sliced.StatusText(), whole.StatusText()) << slice;
  }
}

// A line longer than a piece whose start comes in one slice and whose first
// piece ends inside the next: the marker in that piece counts once, however
// the line is cut.
TEST_F(UnixLogTest, AMarkerInTheFirstPieceOfACarriedLineCountsOnce) {
  // The first line has 20 + 39 + 300 = 359 bytes. Its first piece of 255 holds the whole marker
  // and the time, and the other 104 bytes are only letters. The second line is a start of its own,
  // so the status also shows whether reading goes on properly after the long line.
  const std::string log = std::string(20, 'x') + "Start at     : Thu Dec 18 13:05:00 2025" + std::string(300, 'y') +
                          "\nStart at     : Thu Dec 18 13:10:00 2025\n";
  const std::string whole = ReadLogText(log).StatusText();
  // Each cut is shorter than a piece, so the first slice never completes one and the second always
  // has to. Cuts from 21 to 33 fall inside the marker "Start at     :" itself, which begins after
  // the 20 letters.
  for (size_t cut = 1; cut < kPieceBytes; ++cut) {
    LogReader reader;
    reader.Feed(std::string_view(log).substr(0, cut));
    reader.Feed(std::string_view(log).substr(cut));
    EXPECT_EQ(reader.Finish().StatusText(), whole) << "cut at " << cut;
  }
}

TEST_F(UnixLogTest, StatusText) {
  // The text taken starts at a fixed distance from the marker: 19 bytes for a start, which passes
  // over "Start at     : Thu ", and 22 for a shutdown, which passes over "server shutdown @ Thu ".
  // A line that is no longer than this adds only the words "started at " or "shutdown at ". With
  // "abcdE" the first 22 bytes end at "d" and "E" remains. The distance is counted blindly, so the
  // weekday is dropped by its width, not by its meaning.
  const struct {
    const char *name;
    std::string log;
    std::string status;
  } cases[] = {
      {"no start or shutdown line", CheckOut("bob", "h", 5, 100), "Server"},
      {"start and shutdown accumulate in order",
       "Start at     : Thu Dec 18 09:00:00 2025\nserver shutdown @ Thu Dec 18 13:00:00 2025\n"
       "Start at     : Thu Dec 18 13:05:00 2025\n",
       "Server started at Dec 18 09:00:00 2025 shutdown at Dec 18 13:00:00 2025 started at Dec 18 13:05:00 2025"},
      {"carriage return of CR LF reaches the status", "Start at     : Thu Dec 18 09:00:00 2025\r\n",
       "Server started at Dec 18 09:00:00 2025\r"},
      {"marker anywhere in the line", "[x] Start at     : Thu Dec 18 09:00:00 2025\n",
       "Server started at Dec 18 09:00:00 2025"},
      {"start line too short for its skip", "Start at     :abc\n", "Server started at "},
      {"start line of exactly the skip", "Start at     :abcde\n", "Server started at "},
      {"shutdown line too short for its skip", "server shutdown @ abc\n", "Server shutdown at "},
      {"shutdown line just past its skip", "server shutdown @ abcdE\n", "Server shutdown at E"},
      {"start wins over shutdown on one line", "Start at     : a b server shutdown @ x\n",
       "Server started at server shutdown @ x"},
  };
  for (const auto &c : cases) EXPECT_EQ(Read(c.log).status, c.status) << c.name;

  // Thirty starts of 32 bytes after "Server" make 966 bytes. The status must equal the first
  // kStatusBytes of that text, even where the cut falls inside an entry.
  std::string many, expected = "Server";
  for (int i = 0; i < 30; ++i) {
    many += "Start at     : Thu Dec 18 09:00:00 2025\n";
    expected += " started at Dec 18 09:00:00 2025";
  }
  EXPECT_EQ(Read(many).status, expected.substr(0, kStatusBytes));
}

// New York is five hours behind UTC in December, so noon becomes 07:00:00 on the same date.
// CheckOut is called after tzset, so the clock text within the log is in the same zone too.
TEST_F(UnixLogTest, RowTimesFollowTheTimeZone) {
  setenv("TZ", "America/New_York", 1);
  tzset();
  EXPECT_EQ(Read(CheckOut("bob", "h", 5, kNoon)).rows,
            std::vector<std::string>{"bob   h   CADpro   07:00:00 12-18-2025"});
}

TEST_F(UnixLogTest, WriteRowsEndsEachRowWithALineFeed) {
  const UsageReport report = ReadLogText(CheckOut("bob", "h", 5, 100) + CheckOut("eve", "k", 6, 160));
  // tmpfile opens in binary update mode and the file goes away when closed. Such a stream needs
  // the rewind between writing and reading.
  std::FILE *file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(report.WriteRows(file));
  std::rewind(file);
  char text[256] = {};
  const size_t size = std::fread(text, 1, sizeof text, file);
  std::fclose(file);
  // Building the string from the count that was read, not up to a zero byte, makes any surplus
  // byte show. The two rows take 78 bytes, well within the buffer.
  EXPECT_EQ(std::string(text, size),
            "bob   h   CADpro   00:01:40 01-01-1970\neve   k   CADpro   00:02:40 01-01-1970\n");
}

TEST_F(UnixLogTest, ReadLogFileReportsWhatCannotBeRead) {
  // The report starts with one record, so the checks below can tell a report left alone from one
  // that was cleared or replaced.
  UsageReport report = ReadLogText(CheckOut("bob", "h", 5, 100));
  std::string error;
  EXPECT_FALSE(ReadLogFile("/nonexistent/server.log", report, error));
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_EQ(report.Records().size(), 1u) << "a failed reading leaves the report as it was";
  // This path exists but holds no readable text, so it fails for another reason than the missing
  // file, and the error must be the new one and not that of the call before.
  EXPECT_FALSE(ReadLogFile("/", report, error));
  EXPECT_EQ(error, "Is a directory");
  // KIV_TESTDATA_DIR has to be a string literal, since it is joined to the path at compile time.
  // After this successful reading bob's record is gone: a reading replaces the report and does not
  // add to it.
  ASSERT_TRUE(ReadLogFile(KIV_TESTDATA_DIR "/log/empty.log", report, error));
  EXPECT_TRUE(report.Empty());
  EXPECT_EQ(report.StatusText(), "Server");
}

}  // namespace
}  // namespace kiv::unixlog
