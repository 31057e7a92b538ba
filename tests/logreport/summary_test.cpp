// The usage summary: the history of uses read from one or more logs, its
// figures over a range and per period, the command line and the text form.
// Figures are worked out by hand from small logs; times are UTC unless a
// test sets another zone.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "summary_figures.h"
#include "summary_history.h"
#include "summary_moments.h"
#include "summary_output.h"
#include "summary_test_logs.h"
#include "summary_time.h"

namespace kiv::summary {
namespace {

TEST(SummaryFigures, OverlappingUsesGiveThePeakAndItsFirstMoment) {
  const std::string log = Start(T) + CheckOut("alice", "ws-a", 1, T + 1000) + CheckOut("bob", "ws-b", 2, T + 2000) +
                          CheckOut("carol", "ws-c", 3, T + 3000) + CheckIn("bob", "ws-b", 2, T + 4000) +
                          CheckIn("alice", "ws-a", 1, T + 5000) + CheckOut("dave", "ws-a", 4, T + 5000) +
                          CheckIn("carol", "ws-c", 3, T + 6000) + CheckIn("dave", "ws-a", 4, T + 7000) +
                          CheckOut("alice", "ws-a", 5, T + 6500, "MeshGen") +
                          CheckIn("alice", "ws-a", 5, T + 6600, "MeshGen") + Shutdown(T + 8000);
  History history;
  const Summary summary = Of({log}, history);
  EXPECT_EQ(summary.begin, T);
  EXPECT_EQ(summary.end, T + 8000);
  ASSERT_EQ(summary.all.software.size(), 2u);
  const SoftwareFigures &cad = SoftwareOf(summary.all, history, "CADpro");
  EXPECT_EQ(cad.uses, 4u);
  EXPECT_EQ(cad.users, 4u);
  EXPECT_EQ(cad.machines, 3u);
  EXPECT_EQ(cad.seconds, 4000 + 2000 + 3000 + 2000);
  // Three at once from T+3000; at T+5000 alice hands over to dave.
  EXPECT_EQ(cad.peak, 3u);
  EXPECT_EQ(cad.peak_at, T + 3000);
  EXPECT_EQ(cad.denied + cad.timed_out + cad.open, 0u);
  const SoftwareFigures &mesh = SoftwareOf(summary.all, history, "MeshGen");
  EXPECT_EQ(mesh.peak, 1u);
  EXPECT_EQ(mesh.seconds, 100);

  const HolderFigures &alice = HolderOf(summary.all.users, history, "alice");
  EXPECT_EQ(alice.uses, 2u);
  EXPECT_EQ(alice.seconds, 4100);
  ASSERT_EQ(alice.software.size(), 2u);
  EXPECT_EQ(history.names.Name(alice.software[0]), "CADpro");
  EXPECT_EQ(history.names.Name(alice.software[1]), "MeshGen");
  const HolderFigures &ws_a = HolderOf(summary.all.machines, history, "ws-a");
  EXPECT_EQ(ws_a.uses, 3u);
  EXPECT_EQ(ws_a.seconds, 4000 + 2000 + 100);
  EXPECT_EQ(summary.all.users.size(), 4u);
  EXPECT_EQ(summary.all.machines.size(), 3u);
}

TEST(SummaryFigures, HowUsesEndAndRefusedRequests) {
  struct Case {
    const char *what;
    std::string requests;
    int64_t seconds;
    uint64_t uses, denied, timed_out, open;
  };
  const std::string out = CheckOut("alice", "ws-a", 1, T + 100);
  const Case cases[] = {
      {"checked in", out + CheckIn("alice", "ws-a", 1, T + 700), 600, 1, 0, 0, 0},
      {"timed out", out + Expiry("alice", "ws-a", "1--" + std::to_string(T + 400)), 300, 1, 0, 1, 0},
      {"checked in after its time-out",
       out + Expiry("alice", "ws-a", "1--" + std::to_string(T + 300)) + CheckIn("alice", "ws-a", 1, T + 900), 800, 1, 0,
       0, 0},
      {"open at the shutdown", out + Shutdown(T + 1000), 900, 1, 0, 0, 1},
      {"open at the end of the log", out + CheckOut("bob", "ws-b", 2, T + 500), 400, 2, 0, 0, 2},
      {"refused", Refused("erin", "lab-7", 3, T + 200, "CADpro"), 0, 0, 1, 0, 0},
      {"refused then granted",
       Refused("erin", "lab-7", 3, T + 200, "CADpro") + out + CheckIn("alice", "ws-a", 1, T + 300), 200, 1, 1, 0, 0},
      {"check-in of an unknown id",
       "processing request: checkin\nDenied: no such license\nwaiting for request\n" + out +
           CheckIn("alice", "ws-a", 1, T + 300),
       200, 1, 0, 0, 0},
      {"unauthorized check-in",
       out + "processing request: checkin\nclient alice on ws-a requesting [1--" + std::to_string(T + 200) +
           "]\n<app: CADpro> shutdown @ 12:00:00\nwaiting for request\n" + CheckIn("alice", "ws-a", 1, T + 300),
       200, 1, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    History history;
    const Summary summary = Of({Start(T) + c.requests}, history);
    ASSERT_EQ(summary.all.software.size(), 1u);
    const SoftwareFigures &f = summary.all.software[0];
    EXPECT_EQ(f.seconds, c.seconds);
    EXPECT_EQ(f.uses, c.uses);
    EXPECT_EQ(f.denied, c.denied);
    EXPECT_EQ(f.timed_out, c.timed_out);
    EXPECT_EQ(f.open, c.open);
  }
}

TEST(SummaryFigures, RefusalsCountForTheUserAndTheMachine) {
  History history;
  const Summary summary =
      Of({Start(T) + Refused("erin", "lab-7", 1, T + 10, "MeshGen") + Refused("erin", "lab-8", 2, T + 20, "MeshGen")},
         history);
  const HolderFigures &erin = HolderOf(summary.all.users, history, "erin");
  EXPECT_EQ(erin.uses, 0u);
  EXPECT_EQ(erin.denied, 2u);
  EXPECT_TRUE(erin.software.empty());
  EXPECT_EQ(HolderOf(summary.all.machines, history, "lab-8").denied, 1u);
  EXPECT_EQ(SoftwareOf(summary.all, history, "MeshGen").denied, 2u);
  EXPECT_EQ(SoftwareOf(summary.all, history, "MeshGen").users, 0u);
}

// Each pair of a software and a user or machine counts once, with few
// names and with more software and names than the summary keeps a bit for.
TEST(SummaryFigures, EachPairOfSoftwareAndUserCountsOnce) {
  for (const long software_count : {50L, 2100L}) {
    std::string log = Start(T);
    long id = 0;
    for (long i = 0; i < software_count; ++i) {
      const std::string software = "App" + std::to_string(i), machine = "m" + std::to_string(i % 5);
      for (const std::string &user : {"u" + std::to_string(i % 7), "u" + std::to_string(i % 7), std::string("all")}) {
        ++id;
        log += CheckOut(user, machine, id, T + id, software) + CheckIn(user, machine, id, T + id + 60, software);
      }
    }
    History history;
    const Summary summary = Of({log}, history);
    ASSERT_EQ(summary.all.software.size(), static_cast<size_t>(software_count));
    for (const SoftwareFigures &software : summary.all.software) {
      EXPECT_EQ(software.uses, 3u);
      EXPECT_EQ(software.users, 2u) << history.names.Name(software.software);
      EXPECT_EQ(software.machines, 1u);
    }
    EXPECT_EQ(HolderOf(summary.all.users, history, "all").software.size(), static_cast<size_t>(software_count));
    const std::vector<uint32_t> &of_u3 = HolderOf(summary.all.users, history, "u3").software;
    ASSERT_EQ(of_u3.size(), static_cast<size_t>((software_count - 4) / 7 + 1));
    EXPECT_EQ(history.names.Name(of_u3.front()), "App10");  // name order: App10 before App3
    EXPECT_EQ(HolderOf(summary.all.machines, history, "m2").software.size(), static_cast<size_t>(software_count / 5));
  }
}

// A history long enough to be summed up on several threads gives the
// figures of its uses.
TEST(SummaryFigures, ALongHistoryOnSeveralThreads) {
  constexpr long kUses = 20000;
  std::string log = Start(T);
  for (long i = 0; i < kUses; ++i) {
    const std::string user = "u" + std::to_string(i % 10), machine = "m" + std::to_string(i % 4),
                      software = "S" + std::to_string(i % 3);
    log += CheckOut(user, machine, i + 1, T + 100 * i, software) +
           CheckIn(user, machine, i + 1, T + 100 * i + 60, software);
  }
  History history;
  const Summary summary = Of({log}, history);
  ASSERT_EQ(summary.all.software.size(), 3u);
  for (const SoftwareFigures &software : summary.all.software) {
    const uint64_t uses = software.software == summary.all.software.back().software ? 6666 : 6667;
    EXPECT_EQ(software.uses, uses);
    EXPECT_EQ(software.seconds, static_cast<int64_t>(60 * uses));
    EXPECT_EQ(software.peak, 1u);
    EXPECT_EQ(software.users, 10u);
    EXPECT_EQ(software.machines, 4u);
  }
  ASSERT_EQ(summary.all.users.size(), 10u);
  for (const HolderFigures &user : summary.all.users) {
    EXPECT_EQ(user.uses, 2000u);
    EXPECT_EQ(user.seconds, 120000);
    EXPECT_EQ(user.software.size(), 3u);
  }
  EXPECT_EQ(HolderOf(summary.all.machines, history, "m1").uses, 5000u);
}

TEST(SummaryHistory, ARestartStartsANewRangeOfIds) {
  // The server crashed and started again: id 1 is alice's in the first run
  // and carol's in the second; bob's use ends at the restart.
  const std::string log = Start(T) + CheckOut("alice", "ws-a", 1, T + 100) + CheckOut("bob", "ws-b", 2, T + 200) +
                          CheckIn("alice", "ws-a", 1, T + 300) + Start(T + 1000) +
                          CheckOut("carol", "ws-c", 1, T + 1100) + CheckIn("carol", "ws-c", 1, T + 1500) +
                          Shutdown(T + 2000);
  History history;
  const Summary summary = Of({log}, history);
  ASSERT_EQ(history.uses.size(), 3u);
  const SoftwareFigures &f = summary.all.software.at(0);
  EXPECT_EQ(f.uses, 3u);
  EXPECT_EQ(f.seconds, 200 + 800 + 400);
  EXPECT_EQ(f.open, 1u);
  EXPECT_EQ(f.peak, 2u);
  EXPECT_EQ(f.peak_at, T + 200);
  EXPECT_EQ(HolderOf(summary.all.users, history, "carol").seconds, 400);
}

// --style windows reads the lines as the Windows manager does: uses keyed
// by id, user and machine, "\r\n" as a line end, nothing from a Ctrl-Z on.
TEST(SummaryHistory, TheWindowsReading) {
  const std::string log = Start(T) + CheckOut("alice", "ws-a", 1, T + 100) + CheckOut("bob", "ws-b", 1, T + 200) +
                          CheckIn("alice", "ws-a", 1, T + 700) +
                          Expiry("bob", "ws-b", "1--" + std::to_string(T + 900)) +
                          "processing request\r\nclient carol on ws-c requesting [7--" + std::to_string(T + 1000) +
                          "]\r\n<app: CADpro> startup @ 12:16:40\r\nAuthorized\r\nwaiting for request\r\n" + "\x1a" +
                          CheckOut("dave", "ws-d", 8, T + 1100);
  History unix_history, windows_history;
  const Summary unix_summary = Summarize(unix_history = HistoryOfTexts({log}, LogStyle::kUnix), {});
  const Summary windows_summary = Summarize(windows_history = HistoryOfTexts({log}, LogStyle::kWindows), {});
  // The Unix reading: bob's check-out is a commit of alice's id 1, and
  // dave's request after the Ctrl-Z is read.
  ASSERT_EQ(unix_history.uses.size(), 3u);
  EXPECT_EQ(unix_history.names.Name(unix_history.uses[2].user), "dave");
  EXPECT_EQ(unix_summary.all.software.at(0).seconds, 600 + 100);
  EXPECT_EQ(unix_summary.all.software.at(0).timed_out, 0u);
  // The Windows reading: alice and bob hold id 1 each, bob's lease runs
  // out, carol's use is open at the end, dave's line is never read.
  ASSERT_EQ(windows_history.uses.size(), 3u);
  EXPECT_EQ(windows_history.names.Name(windows_history.uses[1].user), "bob");
  EXPECT_EQ(windows_history.names.Name(windows_history.uses[2].machine), "ws-c");
  const SoftwareFigures &f = windows_summary.all.software.at(0);
  EXPECT_EQ(f.seconds, 600 + 700);
  EXPECT_EQ(f.timed_out, 1u);
  EXPECT_EQ(f.open, 1u);
  EXPECT_EQ(f.peak, 2u);
}

TEST(SummaryHistory, RotatedFilesAreOneHistoryInTimeOrder) {
  // The log was rotated while bob held his license; the newer file is given
  // first. zed's request is cut by the rotation: each file is read afresh,
  // so its "Authorized" never meets the "waiting for request".
  const std::string older = Start(T) + CheckOut("alice", "ws-a", 1, T + 100) + CheckOut("bob", "ws-b", 2, T + 200) +
                            CheckIn("alice", "ws-a", 1, T + 300) +
                            "processing request: checkout\nclient zed on ws-z requesting [9--" +
                            std::to_string(T + 350) + "]\n<app: CADpro> startup @ 12:05:50\nAuthorized\n";
  const std::string newer = "waiting for request\n" + CheckIn("bob", "ws-b", 2, T + 900) +
                            CheckOut("carol", "ws-c", 3, T + 1000) + CheckIn("carol", "ws-c", 3, T + 1600) +
                            Shutdown(T + 2000);
  History history;
  const Summary summary = Of({newer, older}, history);
  ASSERT_EQ(history.uses.size(), 3u);
  const SoftwareFigures &f = summary.all.software.at(0);
  EXPECT_EQ(f.uses, 3u);
  EXPECT_EQ(f.seconds, 200 + 700 + 600);
  EXPECT_EQ(f.open, 0u);
  EXPECT_EQ(HolderOf(summary.all.users, history, "bob").seconds, 700);
  EXPECT_EQ(summary.begin, T);
  EXPECT_EQ(summary.end, T + 2000);
}

TEST(SummaryFigures, ARangeKeepsOverlappingUsesCutToIt) {
  const std::string log = CheckOut("alice", "ws-a", 1, T + 1000) + CheckOut("bob", "ws-b", 2, T + 2500) +
                          CheckIn("dave", "ws-d", 9, T + 2600) + CheckIn("bob", "ws-b", 2, T + 2800) +
                          CheckIn("alice", "ws-a", 1, T + 5000) + CheckOut("carol", "ws-c", 3, T + 6000) +
                          CheckIn("carol", "ws-c", 3, T + 7000) + Refused("erin", "lab-7", 4, T + 6100, "CADpro");
  struct Case {
    int64_t since, until;
    uint64_t uses;
    int64_t seconds;
    uint64_t peak;
    int64_t peak_at;
    uint64_t denied;
  };
  const Case cases[] = {
      {0, 0, 4, 4000 + 300 + 1000, 2, T + 2500, 1},
      {T + 2000, T + 3000, 3, 1000 + 300, 2, T + 2500, 0},  // dave's use has no start: no time, no peak
      {T + 5500, 0, 1, 1000, 1, T + 6000, 1},
      {0, T + 1500, 1, 500, 1, T + 1000, 0},
      {T + 5000, T + 6000, 0, 0, 0, 0, 0},  // alice ends and carol begins on the edges
      {T + 8000, 0, 0, 0, 0, 0, 0},         // after the log
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.since) + ".." + std::to_string(c.until));
    SummaryOptions options;
    if (c.since != 0) options.since = c.since;
    if (c.until != 0) options.until = c.until;
    History history;
    const Summary summary = Of({log}, history, options);
    uint64_t uses = 0, peak = 0, denied = 0;
    int64_t seconds = 0, peak_at = 0;
    for (const SoftwareFigures &f : summary.all.software) {
      uses += f.uses;
      seconds += f.seconds;
      peak = f.peak;
      peak_at = f.peak_at;
      denied += f.denied;
    }
    EXPECT_EQ(uses, c.uses);
    EXPECT_EQ(seconds, c.seconds);
    EXPECT_EQ(peak, c.peak);
    EXPECT_EQ(peak_at, c.peak_at);
    EXPECT_EQ(denied, c.denied);
    EXPECT_EQ(summary.begin, c.since != 0 ? c.since : T + 1000);
    EXPECT_EQ(summary.end, c.until != 0 ? c.until : std::max<int64_t>(T + 7000, c.since));
  }
}

// A range that begins at or before the epoch is a range like any other.
TEST(SummaryFigures, ARangeFromTheEpoch) {
  SummaryOptions options;
  options.since = 0;
  History history;
  const Summary summary = Of({CheckOut("alice", "ws-a", 1, T) + CheckIn("alice", "ws-a", 1, T + 60)}, history, options);
  EXPECT_TRUE(summary.has_range);
  EXPECT_EQ(summary.begin, 0);
  EXPECT_EQ(summary.all.software.at(0).seconds, 60);
  const std::string csv = Output(Format::kCsv, history, options);
  EXPECT_NE(csv.find("\r\nall,1970-01-01T00:00:00+00:00,2025-12-18T12:01:00+00:00,software,CADpro,1,"),
            std::string::npos)
      << csv;
  options.since = -86400 * 365;
  options.until = 0;
  EXPECT_EQ(IsoTime(Summarize(history, options).begin), "1969-01-01T00:00:00+00:00");
  EXPECT_EQ(LocalText(Utc(1, 1, 1, 0)), "0001-01-01 00:00:00");
}

TEST(SummaryFigures, UsesWithoutAStartCountButNotInHoursOrPeaks) {
  // alice's check-in has no check-out in the log (it was before it began):
  // it ended there, also at a shutdown after it.
  History history;
  const Summary summary = Of({CheckIn("alice", "ws-a", 7, T + 100) + CheckOut("bob", "ws-b", 8, T + 200) +
                              CheckIn("bob", "ws-b", 8, T + 800) + Shutdown(T + 900)},
                             history);
  const SoftwareFigures &f = summary.all.software.at(0);
  EXPECT_EQ(f.open, 0u);
  EXPECT_EQ(f.timed_out, 0u);
  EXPECT_EQ(f.uses, 2u);
  EXPECT_EQ(f.users, 2u);
  EXPECT_EQ(f.seconds, 600);
  EXPECT_EQ(f.peak, 1u);
  EXPECT_EQ(f.peak_at, T + 200);
  const HolderFigures &alice = HolderOf(summary.all.users, history, "alice");
  EXPECT_EQ(alice.uses, 1u);
  EXPECT_EQ(alice.seconds, 0);
}

struct PeriodCase {
  const char *zone;
  Period by;
  long start, stop;  // one use, UTC
  std::vector<std::string> labels;
  std::vector<int64_t> seconds;
};

TEST(SummaryFigures, PeriodsFollowTheLocalCalendar) {
  const PeriodCase cases[] = {
      // Berlin moves its clocks forward on 2026-03-29: that day has 23 hours.
      {"Europe/Berlin",
       Period::kDay,
       Utc(2026, 3, 28, 21),
       Utc(2026, 3, 30, 0),
       {"2026-03-28", "2026-03-29", "2026-03-30"},
       {7200, 23L * 3600, 7200}},
      // ... and back on 2026-10-25: 25 hours, midnight to midnight.
      {"Europe/Berlin", Period::kDay, Utc(2026, 10, 24, 22), Utc(2026, 10, 25, 23), {"2026-10-25"}, {25L * 3600}},
      {"UTC", Period::kDay, T, T + 600, {"2025-12-18"}, {600}},
      // Weeks begin on Monday; 2025-12-21 is a Sunday.
      {"UTC", Period::kWeek, Utc(2025, 12, 21, 23), Utc(2025, 12, 22, 1), {"2025-W51", "2025-W52"}, {3600, 3600}},
      // 2027-01-01 is a Friday of the 53rd ISO week of 2026.
      {"UTC", Period::kWeek, Utc(2027, 1, 1, 10), Utc(2027, 1, 1, 11), {"2026-W53"}, {3600}},
      {"UTC", Period::kMonth, Utc(2025, 12, 31, 23), Utc(2026, 1, 1, 1), {"2025-12", "2026-01"}, {3600, 3600}},
      // Havana's clocks go back at 01:00 to midnight on 2026-11-01: that day
      // begins at the first midnight and has 25 hours.
      {"America/Havana",
       Period::kDay,
       Utc(2026, 11, 1, 3),
       Utc(2026, 11, 2, 6),
       {"2026-10-31", "2026-11-01", "2026-11-02"},
       {3600, 25L * 3600, 3600}},
      {"America/New_York",
       Period::kMonth,
       Utc(2026, 1, 1, 3),
       Utc(2026, 1, 1, 6),
       {"2025-12", "2026-01"},
       {7200, 3600}},
  };
  for (const PeriodCase &c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.labels.front());
    ZoneScope zone(c.zone);
    SummaryOptions options;
    options.by = c.by;
    History history;
    const Summary summary =
        Of({CheckOut("alice", "ws-a", 1, c.start) + CheckIn("alice", "ws-a", 1, c.stop)}, history, options);
    const std::vector<PeriodFigures> periods = AllPeriods(history, summary, options);
    ASSERT_EQ(periods.size(), c.labels.size());
    for (size_t p = 0; p < c.labels.size(); ++p) {
      const PeriodFigures &period = periods[p];
      EXPECT_EQ(period.label, c.labels[p]);
      ASSERT_EQ(period.figures.software.size(), 1u);
      const SoftwareFigures &f = period.figures.software[0];
      EXPECT_EQ(f.uses, 1u);
      EXPECT_EQ(f.seconds, c.seconds[p]);
      EXPECT_EQ(f.peak, 1u);
      // A use still running when a period begins is at its peak from then.
      EXPECT_EQ(f.peak_at, p == 0 ? c.start : period.begin);
      EXPECT_EQ(HolderOf(period.figures.users, history, "alice").seconds, c.seconds[p]);
    }
    EXPECT_EQ(summary.all.software.at(0).seconds, c.stop - c.start);
  }
}

// Each period's figures, made in the one sweep over the periods, are the
// figures of its own range (but for time-outs and open ends, which count in
// the period a use ends in), for random histories of uses that span many
// periods, in a zone with clock changes; the time the server ran, at the
// licensed count and the uses at once over it too.
TEST(SummaryFigures, EachPeriodIsTheSummaryOfItsRange) {
  ZoneScope zone("Europe/Berlin");
  const std::string users[] = {"alice", "bob", "carol"}, machines[] = {"ws-a", "ws-b"}, software[] = {"CAD", "Mesh"};
  int64_t at_limit = 0;
  uint64_t free_refusals = 0;
  for (unsigned seed = 1; seed <= 12; ++seed) {
    std::mt19937 random(seed);
    // Uses over two months around the change of 2026-03-29, some of them
    // days or weeks long, restarts and refusals among them.
    const long begin = Utc(2026, 3, 10, 0);
    std::string log = Start(begin);
    std::vector<std::pair<long, long>> open;  // id, its request's number
    long id = 0, time = begin;
    for (int step = 0; step < 120; ++step) {
      time += static_cast<long>(random() % 40000);
      const std::string &user = users[random() % 3], &machine = machines[random() % 2], &name = software[random() % 2];
      switch (random() % 7) {
        case 0:
        case 1:
        case 2:
          log += CheckOut(user, machine, ++id, time, name);
          break;
        case 3:
          if (id > 0) log += CheckIn(user, machine, 1 + static_cast<long>(random() % id), time, name);
          break;
        case 4:
          if (id > 0) log += Expiry(user, machine, std::to_string(1 + random() % id) + "--" + std::to_string(time));
          break;
        case 5:
          log += Refused(user, machine, ++id, time, name);
          break;
        case 6:
          if (random() % 5 == 0) log += Shutdown(time) + Start(time + 60);
          break;
      }
    }
    History history;
    history = HistoryOfTexts({log});
    for (Period by : {Period::kDay, Period::kWeek, Period::kMonth}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", by " + std::to_string(static_cast<int>(by)));
      SummaryOptions options;
      options.by = by;
      if (seed % 3 == 0) options.since = begin + 5L * 86400;
      if (seed % 4 == 0) options.until = begin + 30L * 86400;
      options.licensed = {{"CAD", 2}, {"Mesh", 1 + static_cast<int>(seed % 3)}};
      options.has_license = true;
      const Summary summary = Summarize(history, options);
      const std::vector<PeriodFigures> periods = AllPeriods(history, summary, options);
      ASSERT_EQ(periods.size(), CountPeriods(summary, options));
      uint64_t timed_out = 0, open_ends = 0;
      int64_t seconds_up = 0;
      for (const PeriodFigures &period : periods) {
        SCOPED_TRACE(period.label);
        seconds_up += period.seconds_up;
        SummaryOptions alone = options;
        alone.by = Period::kNone;
        alone.since = period.begin;
        alone.until = period.end;
        const Summary of_period = Summarize(history, alone);
        Figures expected = of_period.all;
        // Licensed software is listed in the range even where unused.
        expected.software.erase(std::remove_if(expected.software.begin(), expected.software.end(),
                                               [](const SoftwareFigures &f) { return f.uses == 0 && f.denied == 0; }),
                                expected.software.end());
        EXPECT_EQ(period.seconds_up, of_period.seconds_up);
        ASSERT_EQ(period.figures.software.size(), expected.software.size());
        for (size_t i = 0; i < expected.software.size(); ++i) {
          const SoftwareFigures &a = period.figures.software[i], &b = expected.software[i];
          EXPECT_EQ(a.licensed, b.licensed);
          at_limit += a.seconds_at_limit;
          free_refusals += a.denied_while_free;
          EXPECT_EQ(a.seconds_at_limit, b.seconds_at_limit);
          EXPECT_EQ(a.denied_while_free, b.denied_while_free);
          EXPECT_DOUBLE_EQ(a.in_use_average, b.in_use_average);
          EXPECT_EQ(a.in_use_median, b.in_use_median);
          EXPECT_EQ(a.in_use_p95, b.in_use_p95);
          EXPECT_EQ(a.software, b.software);
          EXPECT_EQ(a.uses, b.uses);
          EXPECT_EQ(a.users, b.users);
          EXPECT_EQ(a.machines, b.machines);
          EXPECT_EQ(a.seconds, b.seconds);
          EXPECT_EQ(a.peak, b.peak);
          EXPECT_EQ(a.peak_at, b.peak_at);
          EXPECT_EQ(a.denied, b.denied);
          timed_out += a.timed_out;
          open_ends += a.open;
        }
        for (bool user : {true, false}) {
          const auto &have = user ? period.figures.users : period.figures.machines;
          const auto &want = user ? expected.users : expected.machines;
          ASSERT_EQ(have.size(), want.size());
          for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(have[i].name, want[i].name);
            EXPECT_EQ(have[i].uses, want[i].uses);
            EXPECT_EQ(have[i].seconds, want[i].seconds);
            EXPECT_EQ(have[i].denied, want[i].denied);
            EXPECT_EQ(have[i].software, want[i].software);
          }
        }
      }
      uint64_t all_timed_out = 0, all_open = 0;
      for (const SoftwareFigures &f : summary.all.software) {
        all_timed_out += f.timed_out;
        all_open += f.open;
      }
      EXPECT_EQ(timed_out, all_timed_out);
      EXPECT_EQ(open_ends, all_open);
      EXPECT_EQ(seconds_up, summary.seconds_up);
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(at_limit, 0);
  EXPECT_GT(free_refusals, 0u);
}

// The output is handed on period by period as it is made, not held whole.
TEST(SummaryOutput, WrittenAsItIsMade) {
  std::string log;
  for (long day = 0; day < 400; ++day) {
    log += CheckOut("user" + std::to_string(day % 50), "ws" + std::to_string(day % 20), day + 1, T + day * 86400) +
           CheckIn("user" + std::to_string(day % 50), "ws" + std::to_string(day % 20), day + 1, T + day * 86400 + 60);
  }
  const History history = HistoryOfTexts({log});
  SummaryOptions options;
  options.by = Period::kDay;
  const Summary summary = Summarize(history, options);
  for (Format format : {Format::kText, Format::kCsv, Format::kJson, Format::kHtml}) {
    size_t parts = 0, bytes = 0;
    const auto writer = SummaryWriter::For(format, history.names, {}, [&](std::string_view part) {
      ++parts;
      bytes += part.size();
      return true;
    });
    PeriodSweep sweep(history, summary, options);
    writer->Begin(summary, sweep.Count());
    for (PeriodFigures period; sweep.Next(period);) writer->Period(period);
    const size_t before_end = parts;
    EXPECT_TRUE(writer->End());
    EXPECT_GE(before_end, 2u) << static_cast<int>(format);
    EXPECT_EQ(bytes, SummaryText(format, summary, AllPeriods(history, summary, options), history.names, {}).size());
  }
}

// A long summary's tables, lists and charts are written in parts on the
// workers: the same text as one thread writes, in every format.
TEST(SummaryOutput, LongListsWrittenInPartsAreAsOneThreadWritesThem) {
  // 45,000 pairs of user and software, one use each, at times of many hours.
  std::string log;
  long id = 0;
  for (int software = 0; software < 150; ++software) {
    for (int user = 0; user < 300; ++user) {
      const long time = T + (software * 300L + user) * 97;
      const std::string who = "user" + std::to_string(user), name = "App" + std::to_string(software);
      ++id;
      log += CheckOut(who, "ws" + std::to_string(user % 40), id, time, name) +
             CheckIn(who, "ws" + std::to_string(user % 40), id, time + 600, name);
      if (user % 7 == 0) log += Refused(who, "ws0", 1000000 + id, time + 1, name);
    }
  }
  const History history = HistoryOfTexts({log});
  SummaryOptions options;
  options.chart_buckets = 480;
  options.heat_map = true;
  options.list_refusals = true;
  SummaryTitle title;
  title.refusals = true;
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  for (Format format : {Format::kText, Format::kCsv, Format::kJson, Format::kHtml}) {
    SCOPED_TRACE(static_cast<int>(format));
    const std::string on_all = Output(format, history, options, title);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &all)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const std::string on_one = Output(format, history, options, title);
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_GT(on_one.size(), size_t{2} << 20);
    EXPECT_TRUE(on_all == on_one);
  }
}

// The first local midnight after `time`.
long NextMidnight(long time) {
  const std::time_t t = time;
  std::tm tm{};
  localtime_r(&t, &tm);
  tm.tm_mday += 1;
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  tm.tm_isdst = -1;
  return static_cast<long>(std::mktime(&tm));
}

// The periods made on threads, each run of them taking up the uses going
// on where it begins, are those of the one sweep, in every format.
TEST(SummaryOutput, PeriodsMadeOnThreadsAreThoseOfOneSweep) {
  ZoneScope zone("Europe/Berlin");  // days of 23 and 25 hours among them
  srandom(7);
  const std::string users[] = {"alice", "bob", "carol", "dave", "erin"}, machines[] = {"ws-a", "ws-b", "lab-1"},
                    software[] = {"CAD", "Mesh", "Therm"};
  const long begin = Utc(2026, 1, 5, 0);
  // 16,000 requests over 200 days; a use lasts up to nine days, so many go
  // on across the starts of the runs.
  std::vector<std::pair<long, std::string>> events{{begin, Start(begin)}};
  for (long id = 1; id <= 16000; ++id) {
    const long time = begin + static_cast<long>(random() % (200L * 86400));
    const std::string &user = users[random() % 5], &machine = machines[random() % 3], &name = software[random() % 3];
    if (random() % 20 == 0) {
      events.emplace_back(time, Refused(user, machine, id, time, name));
      continue;
    }
    // Some begin or end at a local midnight, where a run of days may begin.
    const long start = random() % 8 == 0 ? NextMidnight(time - 86400) : time;
    events.emplace_back(start, CheckOut(user, machine, id, start, name));
    long lasts = random() % 10 == 0 ? static_cast<long>(random() % (9L * 86400)) : random() % 7200;
    if (random() % 8 == 0) lasts = NextMidnight(start + lasts) - start;
    if (random() % 30 == 0) {
      events.emplace_back(start + lasts,
                          Expiry(user, machine, std::to_string(id) + "--" + std::to_string(start + lasts)));
    } else if (random() % 50 != 0) {  // else still open at the end
      events.emplace_back(start + lasts, CheckIn(user, machine, id, start + lasts, name));
    }
  }
  std::stable_sort(events.begin(), events.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  std::string log;
  for (const auto &event : events) log += event.second;
  const History history = HistoryOfTexts({log});
  for (Period by : {Period::kDay, Period::kWeek, Period::kMonth}) {
    for (bool cut : {false, true}) {
      SCOPED_TRACE("by " + std::to_string(static_cast<int>(by)) + (cut ? ", since and until" : ""));
      SummaryOptions options;
      options.by = by;
      options.licensed = {{"CAD", 3}, {"Mesh", 2}};
      options.has_license = true;
      if (cut) {
        options.since = begin + 17L * 86400 + 3600;
        options.until = begin + 150L * 86400;
      }
      const Summary summary = Summarize(history, options);
      ASSERT_GT(summary.moments->starts.size() + summary.moments->ends.size(), size_t{1} << 14);
      for (Format format : {Format::kCsv, Format::kJson, Format::kHtml}) {
        std::string threaded;
        const auto writer = SummaryWriter::For(format, history.names, {}, [&](std::string_view part) {
          threaded += part;
          return true;
        });
        PeriodSweep sweep(history, summary, options);
        writer->Begin(summary, sweep.Count());
        sweep.Run(
            4, [&](const PeriodFigures &p, uint64_t index, std::string &text) { writer->PeriodText(p, index, text); },
            [&](const PeriodFigures &p, std::string_view text) { writer->TakePeriod(p, text); });
        ASSERT_TRUE(writer->End());
        EXPECT_EQ(threaded, SummaryText(format, summary, AllPeriods(history, summary, options), history.names, {}))
            << static_cast<int>(format);
      }
    }
  }
}

TEST(SummaryFigures, ADaysBoundsAreItsLocalMidnights) {
  ZoneScope zone("Europe/Berlin");
  SummaryOptions options;
  options.by = Period::kDay;
  History history;
  const Summary summary =
      Of({CheckOut("alice", "ws-a", 1, Utc(2026, 3, 28, 21)) + CheckIn("alice", "ws-a", 1, Utc(2026, 3, 30, 0))},
         history, options);
  const std::vector<PeriodFigures> periods = AllPeriods(history, summary, options);
  ASSERT_EQ(periods.size(), 3u);
  EXPECT_EQ(periods[1].begin, Utc(2026, 3, 28, 23));
  EXPECT_EQ(periods[1].end, Utc(2026, 3, 29, 22));
  EXPECT_EQ(IsoTime(periods[1].begin), "2026-03-29T00:00:00+01:00");
  EXPECT_EQ(IsoTime(periods[1].end), "2026-03-30T00:00:00+02:00");
}

TEST(SummaryFigures, LicensedSoftwareWithoutUsesIsListed) {
  SummaryOptions options;
  options.licensed = {{"CADpro", 4}, {"Unused", 2}};
  options.has_license = true;
  History history = HistoryOfTexts(
      {CheckOut("alice", "ws-a", 1, T) + CheckOut("bob", "ws-b", 2, T + 10) + CheckOut("carol", "ws-c", 3, T + 100)});
  history.names.Intern("Unused");
  const Summary summary = Summarize(history, options);
  ASSERT_EQ(summary.all.software.size(), 2u);
  EXPECT_EQ(SoftwareOf(summary.all, history, "CADpro").licensed, 4);
  EXPECT_EQ(SoftwareOf(summary.all, history, "CADpro").peak, 2u);
  EXPECT_EQ(SoftwareOf(summary.all, history, "Unused").licensed, 2);
  EXPECT_EQ(SoftwareOf(summary.all, history, "Unused").uses, 0u);
}

TEST(SummaryHistory, ServerClocks) {
  struct Case {
    const char *text;
    int64_t time;  // 0: no time
  };
  const Case cases[] = {
      {"Dec 18 09:00:00 2025", Utc(2025, 12, 18, 9)},
      {"Thu Dec 18 09:00:00 2025", Utc(2025, 12, 18, 9)},
      {"Dec  8 09:00:30 2025\r", Utc(2025, 12, 8, 9) + 30},
      {"", 0},
      {"at some time", 0},
      {"Dec 32 09:00:00 2025", 0},
      {"Dec 18 9:00:00 2025", 0},
  };
  // As the server's clock shows it, whatever the reader's zone.
  ZoneScope zone("Asia/Tokyo");
  for (const Case &c : cases) {
    int64_t wall = 0;
    EXPECT_EQ(ServerClock(c.text, wall), c.time != 0) << c.text;
    if (c.time != 0) {
      EXPECT_EQ(wall, c.time) << c.text;
    }
  }
}

// A log written by a server in one zone and read in another: the uses open
// at a shutdown or a restart end at the moments the server wrote, found
// from the server's clock in its requests.
TEST(SummaryHistory, FiguresDoNotDependOnTheZones) {
  const char *server_zones[] = {"UTC", "America/New_York", "Australia/Lord_Howe", "Pacific/Kiritimati",
                                "Pacific/Honolulu"};
  const char *reader_zones[] = {"UTC", "America/New_York", "Asia/Tokyo", "Australia/Lord_Howe"};
  for (const char *server : server_zones) {
    std::string log;
    {
      ZoneScope zone(server);
      log = Start(T) + CheckOut("alice", "ws-a", 1, T + 100) + CheckOut("bob", "ws-b", 2, T + 200) +
            CheckOut("carol", "ws-c", 3, T + 300) + CheckIn("alice", "ws-a", 1, T + 1000) + Shutdown(T + 4000) +
            Start(T + 5000) + CheckOut("dave", "ws-d", 1, T + 5100) + Start(T + 7000) +
            CheckOut("erin", "ws-e", 2, T + 7100) + CheckOut("frank", "ws-f", 3, T + 7200) +
            CheckIn("frank", "ws-f", 3, T + 7300);
    }
    for (const char *reader : reader_zones) {
      SCOPED_TRACE(std::string("server in ") + server + ", read in " + reader);
      ZoneScope zone(reader);
      History history;
      const Summary summary = Of({log}, history);
      const SoftwareFigures &f = summary.all.software.at(0);
      EXPECT_EQ(f.uses, 6u);
      // alice 900 s; bob and carol to the shutdown; dave to the restart;
      // erin to the end of the log; frank 100 s.
      EXPECT_EQ(f.seconds, 900 + 3800 + 3700 + 1900 + 200 + 100);
      EXPECT_EQ(f.peak, 3u);
      EXPECT_EQ(f.peak_at, T + 300);
      EXPECT_EQ(f.open, 4u);
      EXPECT_EQ(summary.begin, T);
      EXPECT_EQ(summary.end, T + 7300);
      EXPECT_EQ(HolderOf(summary.all.users, history, "dave").seconds, 1900);
    }
  }
}

// Without the server's clock in its requests its offset is unknown: a
// start or shutdown time is read as UTC and kept between the requests
// before and after it, whatever the reader's zone.
TEST(SummaryHistory, WithoutTheServersClockARunEndsBetweenItsRequests) {
  auto unclocked = [](std::string request) {
    const size_t at = request.find("startup @ ") + 10;
    return request.replace(at, 8, "soon");
  };
  std::string log;
  {
    ZoneScope zone("America/New_York");  // its texts are five hours behind UTC
    log = Start(T) + unclocked(CheckOut("alice", "ws-a", 1, T + 100)) + unclocked(CheckOut("bob", "ws-b", 2, T + 200)) +
          Shutdown(T + 1000) + Start(T + 2000) + unclocked(CheckOut("carol", "ws-c", 1, T + 2100));
  }
  for (const char *reader : {"UTC", "America/New_York", "Asia/Tokyo", "Australia/Lord_Howe"}) {
    SCOPED_TRACE(reader);
    ZoneScope zone(reader);
    History history;
    const Summary summary = Of({log}, history);
    const SoftwareFigures &f = summary.all.software.at(0);
    EXPECT_EQ(f.seconds, 100);  // alice and bob end at bob's check-out, the last request before the shutdown
    EXPECT_EQ(f.open, 3u);
    EXPECT_EQ(f.peak, 1u);
    EXPECT_EQ(summary.begin, T - 5L * 3600);
    EXPECT_EQ(summary.end, T + 2100);
  }
}

// Two logs whose times overlap (two servers, or a log and an older copy)
// keep their own runs: one's start line ends none of the other's uses, and
// its ids are not the other's.
TEST(SummaryHistory, OverlappingLogsKeepTheirRunsApart) {
  const std::string first = Start(T) + CheckOut("alice", "ws-a", 1, T + 100) + CheckOut("bob", "ws-b", 2, T + 5000) +
                            CheckIn("alice", "ws-a", 1, T + 6000);
  for (const std::string &second :
       {Start(T + 3000) + CheckOut("carol", "ws-c", 2, T + 3100) + CheckIn("carol", "ws-c", 2, T + 3500),
        CheckOut("carol", "ws-c", 2, T + 3100) + CheckIn("carol", "ws-c", 2, T + 3500) + Shutdown(T + 4000)}) {
    for (const auto &order : {std::vector<std::string>{first, second}, std::vector<std::string>{second, first}}) {
      History history;
      const Summary summary = Of(order, history);
      const SoftwareFigures &f = summary.all.software.at(0);
      EXPECT_EQ(f.uses, 3u);
      // bob is still open when the first log ends, at alice's check-in.
      EXPECT_EQ(f.seconds, 5900 + 1000 + 400);
      EXPECT_EQ(f.open, 1u);
      EXPECT_EQ(f.peak, 2u);
      EXPECT_EQ(f.peak_at, T + 3100);
      EXPECT_EQ(HolderOf(summary.all.users, history, "bob").seconds, 1000);
    }
  }
}

// The same log given twice, by its path, another link to it, or as a copy,
// counts once and says so.
TEST(SummaryHistory, ALogGivenTwiceCountsOnce) {
  const std::string log = Start(T) + CheckOut("alice", "ws-a", 1, T + 100) + CheckOut("bob", "ws-b", 2, T + 200) +
                          CheckIn("alice", "ws-a", 1, T + 700) + Shutdown(T + 1000);
  char directory[] = "/tmp/summary_test_twice.XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  const std::string path = std::string(directory) + "/server.log", link = std::string(directory) + "/link.log",
                    copy = std::string(directory) + "/copy.log";
  std::ofstream(path, std::ios::binary) << log;
  std::ofstream(copy, std::ios::binary) << log;
  ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
  History once;
  std::string error;
  std::vector<std::string> notes;
  ASSERT_TRUE(ReadHistory({path}, LogStyle::kUnix, once, error, notes)) << error;
  EXPECT_TRUE(notes.empty());
  const std::string expected = Output(Format::kCsv, once);
  for (const std::string &again : {path, link, copy}) {
    History twice;
    notes.clear();
    ASSERT_TRUE(ReadHistory({path, again}, LogStyle::kUnix, twice, error, notes)) << error;
    EXPECT_EQ(notes, std::vector<std::string>{again + " is the same log as " + path + ": counted once"});
    EXPECT_EQ(Output(Format::kCsv, twice), expected) << again;
  }
  for (const std::string &file : {path, link, copy}) std::remove(file.c_str());
  rmdir(directory);
}

TEST(SummaryCommand, Dates) {
  struct Case {
    const char *text;
    bool end_of_day;
    bool good;
    int64_t time;
  };
  const Case cases[] = {
      {"2025-12-18", false, true, T - 12L * 3600},
      {"2025-12-18", true, true, T + 12L * 3600},
      {"2025-12-31", true, true, Utc(2026, 1, 1, 0)},
      {"2025-12-18T12:00", false, true, T},
      {"2025-12-18 12:00:30", true, true, T + 30},
      {"2025-12-18T12:00:00Z", false, true, T},
      {"2025-12-18T13:00:00+01:00", false, true, T},
      {"2025-12-18T07:00-0500", false, true, T},
      {"2024-02-29", false, true, Utc(2024, 2, 29, 0)},
      // Every date of the calendar, the epoch and before it too.
      {"1970-01-01", false, true, 0},
      {"1969-12-31T23:59:59", false, true, -1},
      {"1970-01-01T01:00+01:00", false, true, 0},
      {"1900-02-28", true, true, Utc(1900, 3, 1, 0)},
      {"0001-01-01", false, true, -62135596800},
      {"1900-02-29", false, false, 0},
      {"2025-02-29", false, false, 0},
      {"2025-13-01", false, false, 0},
      {"18.12.2025", false, false, 0},
      {"2025-12-18T24:00", false, false, 0},
      {"2025-12-18T12", false, false, 0},
      {"2025-12-18x", false, false, 0},
      {"2025-12-18T12:00+1", false, false, 0},
      {"", false, false, 0},
  };
  for (const Case &c : cases) {
    int64_t time = 0;
    EXPECT_EQ(ParseDate(c.text, c.end_of_day, time), c.good) << c.text;
    if (c.good) {
      EXPECT_EQ(time, c.time) << c.text;
    }
  }
  ZoneScope zone("Europe/Berlin");
  int64_t time = 0;
  ASSERT_TRUE(ParseDate("2026-03-29T12:00", false, time));
  EXPECT_EQ(time, Utc(2026, 3, 29, 10));
  ASSERT_TRUE(ParseDate("1970-01-01", false, time));
  EXPECT_EQ(time, -3600);
  // 02:30 comes twice on 2026-10-25: always the first (summer time), also
  // after a date in winter was read; on 2026-03-29 it is skipped and read
  // with the offset before the change.
  for (const char *before : {"2026-01-15T12:00", "2026-07-15T12:00", "2026-10-25T03:30"}) {
    ASSERT_TRUE(ParseDate(before, false, time));
    ASSERT_TRUE(ParseDate("2026-10-25T02:30", false, time));
    EXPECT_EQ(time, Utc(2026, 10, 25, 0, 30)) << "after " << before;
    ASSERT_TRUE(ParseDate("2026-03-29T02:30", false, time));
    EXPECT_EQ(time, Utc(2026, 3, 29, 1, 30)) << "after " << before;
  }
}

// The threaded reading of a file gives what the one-pass reading of its
// text gives, also around a line longer than the reading's blocks.
TEST(SummaryHistory, FileReadingMatchesTextReading) {
  std::string log = Start(T);
  for (long i = 1; i <= 4000; ++i) {
    log += CheckOut("user" + std::to_string(i % 37), "ws" + std::to_string(i % 11), i, T + 10 * i,
                    i % 3 ? "CADpro" : "MeshGen");
    if (i > 20) log += CheckIn("u", "w", i - 20, T + 10 * i + 5);
    if (i == 2000) {
      // 600 KB on one line, a marker among it, then a request after it.
      log += std::string(300000, 'x') + "processing request" + std::string(300000, 'y') + "\n";
      log += Refused("erin", "lab-7", 99999, T + 10 * i + 7, "MeshGen");
    }
  }
  log += Shutdown(T + 50000);
  char path[] = "/tmp/summary_test_log.XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, log.data(), log.size()), static_cast<ssize_t>(log.size()));
  close(fd);
  History from_file;
  std::string error;
  std::vector<std::string> notes;
  ASSERT_TRUE(ReadHistory({path}, LogStyle::kUnix, from_file, error, notes)) << error;
  std::remove(path);
  const History from_text = HistoryOfTexts({log});
  ASSERT_EQ(from_file.uses.size(), 4000u);
  SummaryOptions options;
  options.by = Period::kDay;
  EXPECT_EQ(Output(Format::kCsv, from_file, options), Output(Format::kCsv, from_text, options));
  EXPECT_EQ(Summarize(from_file, options).all.software.at(1).denied, 1u);
}

TEST(SummaryHistory, AnUnreadableLogIsNamed) {
  History history;
  std::string error;
  std::vector<std::string> notes;
  EXPECT_FALSE(ReadHistory({KIV_TESTDATA_DIR "/log/server.log", "/nonexistent/old.log"}, LogStyle::kUnix, history,
                           error, notes));
  EXPECT_EQ(error, "cannot read /nonexistent/old.log: No such file or directory");
}

TEST(SummaryOutput, TextTables) {
  std::ifstream in(KIV_TESTDATA_DIR "/log/server.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  History history;
  const Summary summary = Of({log}, history);
  SummaryTitle title;
  title.logs = {"server.log"};
  EXPECT_EQ(Output(Format::kText, history, {}, title),
            "Usage summary of server.log\n"
            "Range: 2025-12-18 09:00:00 to 2025-12-18 13:00:00 (local time)\n"
            "Server ran: 4.00 hours (100.0 %)\n"
            "\n"
            "Software   Uses  Users  Machines  Hours  Peak  Peak at              Denied  Timed out  Open\n"
            "CADpro        1      1         1   1.00     1  2025-12-18 09:00:10       0          0     0\n"
            "MeshGen       0      0         0   0.00     0  -                         1          0     0\n"
            "PlotView      1      1         1   0.94     1  2025-12-18 12:03:20       0          0     1\n"
            "ThermoSim     1      1         1   3.00     1  2025-12-18 09:02:10       0          1     0\n"
            "\n"
            "User   Uses  Hours  Denied  Software\n"
            "alice     2   1.95       0  CADpro, PlotView\n"
            "bob       1   3.00       0  ThermoSim\n"
            "carol     0   0.00       1\n"
            "\n"
            "Machine   Uses  Hours  Denied  Software\n"
            "lab-7        0   0.00       1\n"
            "ws-alice     2   1.95       0  CADpro, PlotView\n"
            "ws-bob       1   3.00       0  ThermoSim\n"
            "\n"
            "Software   Avg at once  Median  P95  Max\n"
            "CADpro            0.25       0    1    1\n"
            "MeshGen           0.00       0    0    0\n"
            "PlotView          0.24       0    1    1\n"
            "ThermoSim         0.75       1    1    1\n"
            "\n"
            "User   Software   Uses  Hours  Denied  Most at once  Last use\n"
            "alice  CADpro        1   1.00       0             1  2025-12-18 10:00:15\n"
            "alice  PlotView      1   0.94       0             1  2025-12-18 13:00:00\n"
            "bob    ThermoSim     1   3.00       0             1  2025-12-18 12:02:10\n"
            "carol  MeshGen       0   0.00       1             0  -\n");
}

// Names are the log's bytes: in CSV a name that a spreadsheet would run as
// a formula is quoted with "'", control bytes reach neither the terminal
// nor the page, and text columns line up by the columns a name takes.
TEST(SummaryOutput, NamesThatAreFormulasControlsOrWide) {
  const std::string users[] = {"=HYPERLINK(\"x\")",       "+1", "@SUM(A1)", "\x1b[31mred", "J\xC3\xBCrgen",
                               "\xE5\xB1\xB1\xE7\x94\xB0"};
  std::string log;
  long id = 0;
  for (const std::string &user : users) {
    ++id;
    log += CheckOut(user, "-ws", id, T + 60 * id) + CheckIn(user, "-ws", id, T + 60 * id + 30);
  }
  History history;
  const Summary summary = Of({log}, history);
  const SummaryTitle title;
  const std::string csv = Output(Format::kCsv, history);
  for (const char *cell : {",user,\"'=HYPERLINK(\"\"x\"\")\",", ",user,'+1,", ",user,'@SUM(A1),", ",machine,'-ws,"}) {
    EXPECT_NE(csv.find(cell), std::string::npos) << cell << "\n" << csv;
  }
  const std::string text = Output(Format::kText, history);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  const std::string users_table = text.substr(text.find("User "), text.find("Machine ") - text.find("User "));
  EXPECT_EQ(users_table,
            "User             Uses  Hours  Denied  Software\n"
            "\\x1b[31mred         1   0.01       0  CADpro\n"
            "+1                  1   0.01       0  CADpro\n"
            "=HYPERLINK(\"x\")     1   0.01       0  CADpro\n"
            "@SUM(A1)            1   0.01       0  CADpro\n"
            "J\xC3\xBCrgen              1   0.01       0  CADpro\n"
            "\xE5\xB1\xB1\xE7\x94\xB0                1   0.01       0  CADpro\n"
            "\n");
  const std::string html = Output(Format::kHtml, history);
  EXPECT_EQ(html.find('\x1b'), std::string::npos);
  EXPECT_NE(html.find("<td>&#x1b;[31mred</td>"), std::string::npos);
}

TEST(SummaryOutput, TextsThatAreNotUtf8) {
  EXPECT_EQ(ValidUtf8("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(ValidUtf8("a\xFF"
                      "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(ValidUtf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // an overlong "/"
  EXPECT_EQ(ValidUtf8("\xE2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // cut short
  EXPECT_EQ(ValidUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
  EXPECT_EQ(ValidUtf8("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace kiv::summary
