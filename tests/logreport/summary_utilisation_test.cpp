// The summary's figures of utilisation, worked out by hand from small
// logs: the times the server ran, the uses at once over them, the time at
// the licensed count, refusals while a license was free, each user's use
// of each software, the hours of the week, groups and filters. Times are
// UTC unless a test sets another zone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "summary_filters.h"
#include "summary_test_logs.h"
#include "summary_time.h"

namespace kiv::summary {
namespace {

TEST(SummaryHistory, TheTimesTheServerRan) {
  struct Case {
    const char *what;
    std::string log;
    std::vector<summary::Run> runs;
  };
  const std::string use = CheckOut("alice", "ws-a", 1, T + 100) + CheckIn("alice", "ws-a", 1, T + 200);
  const Case cases[] = {
      {"a start and a shutdown", Start(T) + use + Shutdown(T + 1000), {{T, T + 1000, false}}},
      {"a log that begins while it runs", use, {{T + 100, T + 200, true}}},
      {"a restart",
       Start(T) + use + Start(T + 500) + CheckOut("bob", "ws-b", 1, T + 600),
       {{T, T + 500, false}, {T + 500, T + 600, true}}},
      {"requests after a shutdown without a start line",
       use + Shutdown(T + 1000) + CheckOut("bob", "ws-b", 2, T + 2000) + CheckIn("bob", "ws-b", 2, T + 2500),
       {{T + 100, T + 1000, false}, {T + 2000, T + 2500, true}}},
      {"a shutdown and nothing else", Shutdown(T + 50), {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const History history = HistoryOfTexts({c.log});
    ASSERT_EQ(history.runs.size(), c.runs.size());
    for (size_t k = 0; k < c.runs.size(); ++k) {
      EXPECT_EQ(history.runs[k].begin, c.runs[k].begin);
      EXPECT_EQ(history.runs[k].end, c.runs[k].end);
      EXPECT_EQ(history.runs[k].open_at_end, c.runs[k].open_at_end);
    }
  }
  // Two servers whose logs overlap ran over the union of their runs.
  History history;
  const Summary summary = Of({Start(T) + CheckOut("alice", "ws-a", 1, T + 100) + CheckIn("alice", "ws-a", 1, T + 6000),
                              Start(T + 3000) + CheckOut("bob", "ws-b", 1, T + 3100) + Shutdown(T + 4000) +
                                  Start(T + 7000) + CheckOut("carol", "ws-c", 1, T + 7100) + Shutdown(T + 7500)},
                             history);
  EXPECT_EQ(summary.seconds_up, 6000 + 500);
  EXPECT_FALSE(summary.server_up_at_end);
  EXPECT_EQ(summary.last_event, T + 7500);
}

// Pieces of a log at their times, joined in time order (those of one
// time in the order given).
using Timed = std::vector<std::pair<long, std::string>>;
std::string InTimeOrder(Timed pieces) {
  std::stable_sort(pieces.begin(), pieces.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  std::string log;
  for (const auto &piece : pieces) log += piece.second;
  return log;
}

// CADpro, licensed twice: alice 0-100, bob 50-150, carol 200-300, dave
// 250-400 (seconds after T), so two are in use from 50 to 100 and from 250
// to 300; alice also holds MeshGen twice, 20-60 and 30-50. The server runs
// from T to T+500.
Timed TwiceAtTheLimit() {
  return {{T, Start(T)},
          {T, CheckOut("alice", "ws-a", 1, T)},
          {T + 20, CheckOut("alice", "ws-b", 5, T + 20, "MeshGen")},
          {T + 30, CheckOut("alice", "ws-b", 6, T + 30, "MeshGen")},
          {T + 50, CheckOut("bob", "ws-b", 2, T + 50)},
          {T + 50, CheckIn("alice", "ws-b", 6, T + 50, "MeshGen")},
          {T + 60, CheckIn("alice", "ws-b", 5, T + 60, "MeshGen")},
          {T + 100, CheckIn("alice", "ws-a", 1, T + 100)},
          {T + 150, CheckIn("bob", "ws-b", 2, T + 150)},
          {T + 200, CheckOut("carol", "ws-c", 3, T + 200)},
          {T + 250, CheckOut("dave", "ws-d", 4, T + 250)},
          {T + 300, CheckIn("carol", "ws-c", 3, T + 300)},
          {T + 400, CheckIn("dave", "ws-d", 4, T + 400)},
          {T + 500, Shutdown(T + 500)}};
}

// The same with refused requests for `software` by erin (or `user`) at
// `times`.
std::string WithRefusals(const std::vector<std::tuple<long, const char *, const char *>> &refusals) {
  Timed pieces = TwiceAtTheLimit();
  long id = 90;
  for (const auto &[time, user, software] : refusals) {
    pieces.push_back({time, Refused(user, std::string(user) == "frank" ? "lab-2" : "lab-1", ++id, time, software)});
  }
  return InTimeOrder(pieces);
}

SummaryOptions Licensed() {
  SummaryOptions options;
  options.licensed = {{"CADpro", 2}, {"MeshGen", 3}};
  options.has_license = true;
  return options;
}

TEST(SummaryUtilisation, ALicensedCountReachedTwice) {
  History history;
  const Summary summary = Of({InTimeOrder(TwiceAtTheLimit())}, history, Licensed());
  EXPECT_EQ(summary.seconds_up, 500);
  const SoftwareFigures &cad = SoftwareOf(summary.all, history, "CADpro");
  EXPECT_EQ(cad.seconds_at_limit, 100);
  // At once: 0 for 150 s, 1 for 250 s, 2 for 100 s.
  EXPECT_DOUBLE_EQ(cad.in_use_average, (250 + 2 * 100) / 500.0);
  EXPECT_EQ(cad.in_use_median, 1u);
  EXPECT_EQ(cad.in_use_p95, 2u);
  EXPECT_EQ(cad.peak, 2u);
  EXPECT_EQ(cad.peak_at, T + 50);
  // 1 for 20 s, 2 for 20 s: 92 % of the time at 0, 96 % at 1 or less.
  const SoftwareFigures &mesh = SoftwareOf(summary.all, history, "MeshGen");
  EXPECT_EQ(mesh.seconds_at_limit, 0);
  EXPECT_DOUBLE_EQ(mesh.in_use_average, 60 / 500.0);
  EXPECT_EQ(mesh.in_use_median, 0u);
  EXPECT_EQ(mesh.in_use_p95, 1u);

  // A range cuts the time at the limit and the server's time alike.
  SummaryOptions cut = Licensed();
  cut.since = T + 60;
  cut.until = T + 280;
  const Summary part = Of({InTimeOrder(TwiceAtTheLimit())}, history, cut);
  EXPECT_EQ(part.seconds_up, 220);
  EXPECT_EQ(SoftwareOf(part.all, history, "CADpro").seconds_at_limit, 40 + 30);

  // Without a license file there is no limit, but the uses at once stay.
  const Summary unlicensed = Of({InTimeOrder(TwiceAtTheLimit())}, history);
  EXPECT_EQ(SoftwareOf(unlicensed.all, history, "CADpro").seconds_at_limit, 0);
  EXPECT_EQ(SoftwareOf(unlicensed.all, history, "CADpro").in_use_median, 1u);
}

TEST(SummaryUtilisation, RefusalsWhileALicenseWasFree) {
  // Refused at 75 (two in use), 100 (alice ends in that second: it may
  // still have held hers), 170 (none), 200 (carol begins: one is free
  // still), 250 (dave begins: none free), 450 (none in use); MeshGen at 35
  // (two of three); a software without a licensed count at 40.
  const std::string log = WithRefusals({{T + 75, "erin", "CADpro"},
                                        {T + 100, "erin", "CADpro"},
                                        {T + 170, "frank", "CADpro"},
                                        {T + 200, "erin", "CADpro"},
                                        {T + 250, "frank", "CADpro"},
                                        {T + 450, "erin", "CADpro"},
                                        {T + 35, "erin", "MeshGen"},
                                        {T + 40, "erin", "Other"}});
  SummaryOptions options = Licensed();
  options.list_refusals = true;
  History history;
  const Summary summary = Of({log}, history, options);
  EXPECT_EQ(SoftwareOf(summary.all, history, "CADpro").denied, 6u);
  EXPECT_EQ(SoftwareOf(summary.all, history, "CADpro").denied_while_free, 3u);
  EXPECT_EQ(SoftwareOf(summary.all, history, "MeshGen").denied_while_free, 1u);
  EXPECT_EQ(SoftwareOf(summary.all, history, "Other").denied_while_free, 0u);
  using Free = Refusal::Free;
  const std::vector<std::pair<int64_t, Free>> expected = {
      {T + 35, Free::kYes},  {T + 40, Free::kUnknown}, {T + 75, Free::kNo},  {T + 100, Free::kNo},
      {T + 170, Free::kYes}, {T + 200, Free::kYes},    {T + 250, Free::kNo}, {T + 450, Free::kYes}};
  ASSERT_EQ(summary.refusals.size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(summary.refusals[k].time, expected[k].first) << k;
    EXPECT_EQ(summary.refusals[k].free, expected[k].second) << k;
  }
  EXPECT_EQ(history.names.Name(summary.refusals[4].user), "frank");
  EXPECT_EQ(history.names.Name(summary.refusals[4].machine), "lab-2");
  EXPECT_EQ(history.names.Name(summary.refusals[4].software), "CADpro");

  // The refusals of each period while a license was free are those of
  // the range.
  options.by = Period::kDay;
  const Summary by_day = Of({log}, history, options);
  const std::vector<PeriodFigures> days = AllPeriods(history, by_day, options);
  ASSERT_EQ(days.size(), 1u);
  EXPECT_EQ(SoftwareOf(days[0].figures, history, "CADpro").denied_while_free, 3u);
  EXPECT_EQ(SoftwareOf(days[0].figures, history, "CADpro").seconds_at_limit, 100);
  EXPECT_EQ(days[0].seconds_up, 500);

  // Without a license file nothing is known of free licenses.
  options = SummaryOptions();
  options.list_refusals = true;
  for (const Refusal &refusal : Of({log}, history, options).refusals) EXPECT_EQ(refusal.free, Free::kUnknown);
}

TEST(SummaryUtilisation, EachUserOfEachSoftware) {
  SummaryOptions options;
  History history;
  const std::string log = WithRefusals({{T + 75, "erin", "CADpro"}, {T + 80, "alice", "CADpro"}});
  struct Row {
    const char *user, *software;
    uint64_t uses;
    int64_t seconds;
    uint64_t denied, peak;
    int64_t last_use;
  };
  const std::vector<Row> whole = {
      {"alice", "CADpro", 1, 100, 1, 1, T + 100}, {"alice", "MeshGen", 2, 60, 0, 2, T + 60},
      {"bob", "CADpro", 1, 100, 0, 1, T + 150},   {"carol", "CADpro", 1, 100, 0, 1, T + 300},
      {"dave", "CADpro", 1, 150, 0, 1, T + 400},  {"erin", "CADpro", 0, 0, 1, 0, 0}};
  // Cut at T+80, the last uses are at the cut.
  const std::vector<Row> cut = {{"alice", "CADpro", 1, 80, 0, 1, T + 80},
                                {"alice", "MeshGen", 2, 60, 0, 2, T + 60},
                                {"bob", "CADpro", 1, 30, 0, 1, T + 80},
                                {"erin", "CADpro", 0, 0, 1, 0, 0}};
  for (const auto &[until, rows] : {std::pair{int64_t{0}, whole}, std::pair{int64_t{T + 80}, cut}}) {
    SCOPED_TRACE(until);
    options.until.reset();
    if (until != 0) options.until = until;
    const Summary summary = Of({log}, history, options);
    ASSERT_EQ(summary.user_software.size(), rows.size());
    for (size_t k = 0; k < rows.size(); ++k) {
      const UserSoftwareFigures &f = summary.user_software[k];
      SCOPED_TRACE(k);
      EXPECT_EQ(history.names.Name(f.user), rows[k].user);
      EXPECT_EQ(history.names.Name(f.software), rows[k].software);
      EXPECT_EQ(f.uses, rows[k].uses);
      EXPECT_EQ(f.seconds, rows[k].seconds);
      EXPECT_EQ(f.denied, rows[k].denied);
      EXPECT_EQ(f.peak, rows[k].peak);
      EXPECT_EQ(f.last_use, rows[k].last_use);
    }
  }
}

// Written by a server in one zone and read in others, the figures of
// utilisation are the same.
TEST(SummaryUtilisation, FiguresDoNotDependOnTheZones) {
  for (const char *server : {"UTC", "America/New_York", "Australia/Lord_Howe"}) {
    std::string log;
    {
      ZoneScope zone(server);
      log = WithRefusals({{T + 170, "erin", "CADpro"}});
    }
    for (const char *reader : {"UTC", "Asia/Tokyo", "America/Havana"}) {
      SCOPED_TRACE(std::string(server) + " read in " + reader);
      ZoneScope zone(reader);
      SummaryOptions options = Licensed();
      options.list_refusals = true;
      History history;
      const Summary summary = Of({log}, history, options);
      EXPECT_EQ(summary.seconds_up, 500);
      const SoftwareFigures &cad = SoftwareOf(summary.all, history, "CADpro");
      EXPECT_EQ(cad.seconds_at_limit, 100);
      EXPECT_EQ(cad.in_use_median, 1u);
      EXPECT_EQ(cad.denied_while_free, 1u);
      ASSERT_EQ(summary.refusals.size(), 1u);
      EXPECT_EQ(summary.refusals[0].free, Refusal::Free::kYes);
      ASSERT_EQ(summary.user_software.size(), 6u);
      EXPECT_EQ(summary.user_software[4].last_use, T + 400);
    }
  }
}

// A use of the local hours around Berlin's clock changes: on 2026-03-29
// (a Sunday) 02:00 to 03:00 does not come, on 2026-10-25 it comes twice.
// A short use of unlicensed software, whose check-out shows the server's
// clock after the change to its shutdown line.
std::string AfterTheChange(long time) {
  return CheckOut("bob", "ws-b", 9, time, "MeshGen") + CheckIn("bob", "ws-b", 9, time + 300, "MeshGen");
}

TEST(SummaryHeatMap, TheHoursOfTheWeekAcrossClockChanges) {
  ZoneScope zone("Europe/Berlin");
  constexpr int kSunday = 6 * 24;
  struct Case {
    const char *what;
    std::string log;
    std::vector<std::pair<int, int64_t>> up, held;  // cell and seconds; the others none
  };
  const Case cases[] = {
      // The server runs 00:00 to 05:00 local (4 hours), alice 00:30 to
      // 04:30 local (3 hours).
      {"forward",
       Start(Utc(2026, 3, 28, 23)) + CheckOut("alice", "ws-a", 1, Utc(2026, 3, 28, 23, 30)) +
           CheckIn("alice", "ws-a", 1, Utc(2026, 3, 29, 2, 30)) + AfterTheChange(Utc(2026, 3, 29, 2, 45)) +
           Shutdown(Utc(2026, 3, 29, 3)),
       {{kSunday + 0, 3600}, {kSunday + 1, 3600}, {kSunday + 3, 3600}, {kSunday + 4, 3600}},
       {{kSunday + 0, 1800}, {kSunday + 1, 3600}, {kSunday + 3, 3600}, {kSunday + 4, 1800}}},
      // The server runs 01:00 summer time to 03:00 winter time, alice
      // 02:30 summer to 02:30 winter time.
      {"back",
       Start(Utc(2026, 10, 24, 23)) + CheckOut("alice", "ws-a", 1, Utc(2026, 10, 25, 0, 30)) +
           CheckIn("alice", "ws-a", 1, Utc(2026, 10, 25, 1, 30)) + AfterTheChange(Utc(2026, 10, 25, 1, 45)) +
           Shutdown(Utc(2026, 10, 25, 2)),
       {{kSunday + 1, 3600}, {kSunday + 2, 7200}},
       {{kSunday + 2, 3600}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SummaryOptions options;
    options.heat_map = true;
    options.licensed = {{"CADpro", 1}};
    History history;
    const HeatMap heat = Of({c.log}, history, options).heat_map;
    ASSERT_TRUE(heat.made);
    EXPECT_TRUE(heat.share);
    EXPECT_EQ(heat.licensed, 1u);
    std::array<int64_t, kHourCells> up{}, held{};
    for (const auto &[cell, seconds] : c.up) up[cell] = seconds;
    for (const auto &[cell, seconds] : c.held) held[cell] = seconds;
    EXPECT_EQ(heat.up, up);
    EXPECT_EQ(heat.held, held);
  }
  // Without a licensed count every software counts, as uses at once.
  SummaryOptions options;
  options.heat_map = true;
  History history;
  const HeatMap heat = Of({cases[0].log}, history, options).heat_map;
  EXPECT_FALSE(heat.share);
  EXPECT_EQ(heat.held[kSunday + 1], 3600);
}

// Each piece of LocalHours holds the moments whose local weekday and hour
// are its cell, in zones with clock changes of an hour and of half an
// hour, and offsets of half and three quarters of an hour.
TEST(SummaryTime, LocalHoursFollowTheClock) {
  for (const char *name : {"UTC", "Europe/Berlin", "America/Havana", "Asia/Kolkata", "Australia/Lord_Howe",
                           "Pacific/Chatham", "America/St_Johns"}) {
    SCOPED_TRACE(name);
    ZoneScope zone(name);
    const int64_t begin = Utc(2025, 12, 30, 7, 13), end = Utc(2027, 1, 3, 5);
    const std::vector<HourPiece> pieces = LocalHours(begin, end);
    ASSERT_FALSE(pieces.empty());
    EXPECT_EQ(pieces.front().begin, begin);
    for (size_t k = 1; k < pieces.size(); ++k) {
      ASSERT_GT(pieces[k].begin, pieces[k - 1].begin);
      ASSERT_LE(pieces[k].begin - pieces[k - 1].begin, 3600);
    }
    std::mt19937_64 random(7);
    std::vector<int64_t> moments{begin, end - 1};
    for (const HourPiece &piece : pieces) moments.push_back(piece.begin);
    for (int k = 0; k < 20000; ++k) moments.push_back(begin + static_cast<int64_t>(random() % (end - begin)));
    for (int64_t moment : moments) {
      const auto after = std::upper_bound(pieces.begin(), pieces.end(), moment,
                                          [](int64_t t, const HourPiece &piece) { return t < piece.begin; });
      const std::tm tm = LocalFields(moment);
      ASSERT_EQ(std::prev(after)->cell, ((tm.tm_wday + 6) % 7) * 24 + tm.tm_hour) << moment;
    }
  }
}

// The texts of moments, made from an hour's offset, are those of the C
// library's local time, across clock changes of an hour, half an hour and
// 45 minutes, before 1970, and after the zone changes.
TEST(SummaryTime, TextsOfMomentsAreTheLocalClocks) {
  auto expected = [](int64_t moment, bool iso) {
    const std::time_t t = static_cast<std::time_t>(moment);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[64];
    const long offset = tm.tm_gmtoff < 0 ? -tm.tm_gmtoff : tm.tm_gmtoff;
    if (iso) {
      std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", tm.tm_year + 1900, tm.tm_mon + 1,
                    tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_gmtoff < 0 ? '-' : '+', offset / 3600,
                    offset / 60 % 60);
    } else {
      std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                    tm.tm_hour, tm.tm_min, tm.tm_sec);
    }
    return std::string(text);
  };
  for (const char *name : {"UTC", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Asia/Kathmandu",
                           "Pacific/Chatham", "America/St_Johns", "Africa/Casablanca", "Europe/Berlin"}) {
    SCOPED_TRACE(name);
    ZoneScope zone(name);
    // The first in the hour of the last one in the zone before.
    std::vector<int64_t> moments{Utc(2026, 12, 31, 23, 50), -1, 0, Utc(1969, 12, 31, 23, 59), Utc(1950, 6, 1, 12),
                                 Utc(1910, 3, 1, 0)};
    // Every 1,799 seconds of a year, and the seconds about each hour of the next.
    for (int64_t t = Utc(2025, 1, 1, 0); t < Utc(2026, 1, 1, 0); t += 1799) moments.push_back(t);
    for (int64_t t = Utc(2026, 1, 1, 0); t < Utc(2027, 1, 1, 0); t += 3600) {
      for (int64_t around : {-1, 0, 1, 1799, 1800, 2699, 2700}) moments.push_back(t + around);
    }
    for (int64_t moment : moments) {
      ASSERT_EQ(LocalText(moment), expected(moment, false)) << moment;
      ASSERT_EQ(IsoTime(moment), expected(moment, true)) << moment;
    }
  }
}

TEST(SummaryGroups, ALineThatIsNotUnderstoodIsNamed) {
  struct Case {
    const char *text;
    const char *error;  // empty: read
  };
  const Case cases[] = {
      {"# groups\n\nuser alice = Design\r\n  host lab-* =  Lab 2 \n", ""},
      {"user alice = Design\ngroup x = Y\n", "groups.txt:2: a line is 'user GLOB = GROUP' or 'host GLOB = GROUP'"},
      {"user = Design\n", "groups.txt:1: a line is 'user GLOB = GROUP' or 'host GLOB = GROUP'"},
      {"user alice\n", "groups.txt:1: a line is 'user GLOB = GROUP' or 'host GLOB = GROUP'"},
      {"\n\nhost lab-* =\n", "groups.txt:3: a line is 'user GLOB = GROUP' or 'host GLOB = GROUP'"},
      {"users alice = Design\n", "groups.txt:1: a line is 'user GLOB = GROUP' or 'host GLOB = GROUP'"},
      {"user x = (no group)\n", "groups.txt:1: the group (no group) holds the uses that no line takes"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    GroupRules rules;
    std::string error;
    EXPECT_EQ(rules.Parse(c.text, "groups.txt", error), c.error[0] == '\0');
    EXPECT_EQ(error, c.error);
  }
  GroupRules rules;
  std::string error;
  ASSERT_TRUE(rules.Parse(cases[0].text, "groups.txt", error));
  EXPECT_EQ(rules.Groups(), (std::vector<std::string>{"Design", "Lab 2"}));
  ASSERT_EQ(rules.Rules().size(), 2u);
  EXPECT_TRUE(rules.Rules()[1].host);
  EXPECT_EQ(rules.Rules()[1].glob, "lab-*");
  EXPECT_FALSE(rules.Load("/nonexistent/groups.txt", error));
  EXPECT_EQ(error, "cannot read group file /nonexistent/groups.txt: No such file or directory");
}

TEST(SummaryGroups, TheFirstLineAUseMatchesGivesItsGroup) {
  auto rules = std::make_shared<GroupRules>();
  std::string error;
  ASSERT_TRUE(rules->Parse("user alice = Design\nhost lab-* = Lab\nuser carol = Finance\nuser [bc]* = Design\n",
                           "groups.txt", error));
  // alice: Design; bob and carol on lab machines: Lab (the host line comes
  // first); bob on ws-b: Design; dave: none.
  const std::string log = CheckOut("alice", "ws-a", 1, T) + CheckIn("alice", "ws-a", 1, T + 600) +
                          CheckOut("bob", "lab-03", 2, T) + CheckIn("bob", "lab-03", 2, T + 1200) +
                          CheckOut("carol", "lab-04", 3, T) + CheckIn("carol", "lab-04", 3, T + 1800) +
                          CheckOut("bob", "ws-b", 4, T, "MeshGen") + CheckIn("bob", "ws-b", 4, T + 300, "MeshGen") +
                          CheckOut("dave", "ws-d", 5, T) + CheckIn("dave", "ws-d", 5, T + 2400) +
                          Refused("carol", "lab-04", 6, T + 100, "MeshGen");
  SummaryOptions options;
  options.groups = rules;
  History history;
  const Summary summary = Of({log}, history, options);
  ASSERT_TRUE(summary.has_groups);
  struct Row {
    uint32_t group;
    uint64_t uses;
    int64_t seconds;
    uint64_t denied;
    size_t software;
  };
  const Row rows[] = {{0, 2, 600 + 300, 0, 2}, {1, 2, 1200 + 1800, 1, 2}, {2, 0, 0, 0, 0}, {3, 1, 2400, 0, 1}};
  ASSERT_EQ(summary.groups.size(), std::size(rows));
  EXPECT_EQ(rules->NoGroup(), 3u);
  for (size_t k = 0; k < std::size(rows); ++k) {
    SCOPED_TRACE(k);
    const GroupFigures &g = summary.groups[k];
    EXPECT_EQ(g.group, rows[k].group);
    EXPECT_EQ(g.uses, rows[k].uses);
    EXPECT_EQ(g.seconds, rows[k].seconds);
    EXPECT_EQ(g.denied, rows[k].denied);
    EXPECT_EQ(g.software.size(), rows[k].software);
  }
  // Lab's share of CADpro's 6000 hours-seconds: 3000.
  const GroupSoftwareFigures &lab_cad = summary.groups[1].software[0];
  EXPECT_EQ(history.names.Name(lab_cad.software), "CADpro");
  EXPECT_EQ(lab_cad.seconds, 3000);
  EXPECT_EQ(SoftwareOf(summary.all, history, "CADpro").seconds, 6000);
  const GroupSoftwareFigures &lab_mesh = summary.groups[1].software[1];
  EXPECT_EQ(lab_mesh.uses, 0u);
  EXPECT_EQ(lab_mesh.denied, 1u);
  const std::string csv = Output(Format::kCsv, history, options, {{}, Period::kNone, false, rules->Groups(), false});
  EXPECT_NE(csv.find(",group_software,Lab,2,,,3000,,,,,0,,,CADpro,,,,,,,,,50.0,,\r\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",group,(no group),1,,,2400,,,,,0,,,CADpro,"), std::string::npos) << csv;
}

TEST(SummaryFilters, GlobsKeepAndDropUsesAndRefusals) {
  const std::string log = CheckOut("alice", "ws-a", 1, T) + CheckIn("alice", "ws-a", 1, T + 60) +
                          CheckOut("bob", "lab-03", 2, T, "MeshGen") + CheckIn("bob", "lab-03", 2, T + 60, "MeshGen") +
                          CheckOut("carol", "lab-04", 3, T) + CheckIn("carol", "lab-04", 3, T + 60) +
                          Refused("bob", "lab-03", 4, T + 10, "CADpro") + Refused("erin", "ws-e", 5, T + 20, "CADpro");
  struct Case {
    NameFilters filters;
    std::vector<std::string> users;  // of the uses left
    size_t refusals;
  };
  const Case cases[] = {
      {{}, {"alice", "bob", "carol"}, 2},
      {{{"CAD*"}, {}, {}, {}, {}, {}}, {"alice", "carol"}, 2},
      {{{}, {"alice", "b?b"}, {}, {}, {}, {}}, {"alice", "bob"}, 1},
      {{{}, {}, {"lab-*"}, {}, {}, {}}, {"bob", "carol"}, 1},
      {{{}, {}, {"lab-*"}, {}, {"carol"}, {}}, {"bob"}, 1},
      {{{}, {}, {}, {"Mesh*"}, {}, {"ws-[a-e]"}}, {"carol"}, 1},
      {{{"CADpro"}, {"bob"}, {}, {}, {}, {}}, {}, 1},
      {{{"Nothing*"}, {}, {}, {}, {}, {}}, {}, 0},
  };
  for (const Case &c : cases) {
    History history = HistoryOfTexts({log});
    FilterHistory(history, c.filters);
    std::vector<std::string> users;
    for (const Use &use : history.uses) users.emplace_back(history.names.Name(use.user));
    EXPECT_EQ(users, c.users);
    EXPECT_EQ(history.denials.size(), c.refusals);
    // The times of the logs and of the server stay.
    EXPECT_EQ(history.first, T);
    EXPECT_EQ(history.runs.size(), 1u);
  }
  NameFilters software;
  software.software = {"CAD*"};
  software.not_software = {"CADlite"};
  EXPECT_TRUE(software.KeepsSoftware("CADpro"));
  EXPECT_FALSE(software.KeepsSoftware("CADlite"));
  EXPECT_FALSE(software.KeepsSoftware("MeshGen"));
}

}  // namespace
}  // namespace kiv::summary
