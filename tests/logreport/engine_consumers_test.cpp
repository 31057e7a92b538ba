// The report's record book and the summary's history are two consumers of
// one reading engine. For random logs, in both readings, the history's
// uses, their ends and its refused requests are what the report's records
// and the log say: the same uses in the same order with the same start,
// stop, expiry and names; an end only where the log gives one; and the
// requests that were refused. The history read from a file on threads, in
// tiny blocks, is the history read from the text.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "summary_history.h"
#include "test_logs.h"
#include "unix_log.h"
#include "win_log.h"

namespace kiv::summary {
namespace {

using testlog::CheckIn;
using testlog::CheckOut;
using testlog::Expiry;

// A random log with what it holds beside it. Ids never repeat, also
// across restarts, so that each use is one of the report's records.
struct RandomLog {
  struct Refusal {
    int64_t time;
    std::string user, machine, software;
  };
  std::string text;
  std::vector<Refusal> refusals;
  // For each id checked out: whether a start or shutdown line follows it.
  std::vector<std::pair<long, bool>> checked_out;

  explicit RandomLog(unsigned seed) {
    std::mt19937 random(seed);
    auto pick = [&](size_t count) { return static_cast<size_t>(random() % count); };
    const std::string users[] = {"alice", "bob", "user042", "J\xC3\xBCrgen", "x"};
    const std::string machines[] = {"ws-a", "pc017.plant.example", "lab-03"};
    const std::string software[] = {"CADpro", "MeshGen", "Thermo Sim"};
    // Lines that hold markers but no request of their own, and none that
    // commits (no "waiting for request"), so that they change no use.
    const std::string noise[] = {
        "Authorized processing request\n",
        std::string(300, '.') + "client ghost on nowhere requesting [1--2]\n",
        "<app: Ghost> startup @ 00:00:00\n",
        std::string("Author\0ized\n", 12),
        "no marker at all\n",
        "has expired! [0--5]\n",
    };
    struct Open {
      long id;
      std::string user, machine, software;
    };
    std::vector<Open> open;
    long time = testlog::kNoon, id = 0;
    const int runs = 1 + static_cast<int>(pick(4));
    for (int run = 0; run < runs; ++run) {
      if (run > 0 || pick(2) == 0) Status(true, time);
      const int steps = 5 + static_cast<int>(pick(60));
      for (int step = 0; step < steps; ++step) {
        time += 1 + static_cast<long>(pick(900));
        const std::string &user = users[pick(5)], &machine = machines[pick(3)], &name = software[pick(3)];
        switch (pick(10)) {
          case 0:
          case 1:
          case 2: {
            ++id;
            std::string request = CheckOut(user, machine, id, time, name);
            if (pick(8) == 0) request = CrLf(request);
            text += request;
            open.push_back({id, user, machine, name});
            checked_out.push_back({id, false});
            break;
          }
          case 3:
          case 4: {
            if (open.empty()) break;
            const size_t at = pick(open.size());
            // Now and then from another machine: in the Windows reading a
            // use of its own, without a start.
            text += CheckIn(open[at].user, pick(6) == 0 ? "elsewhere" : open[at].machine, open[at].id, time,
                            open[at].software);
            if (pick(3) != 0) open.erase(open.begin() + static_cast<long>(at));
            break;
          }
          case 5: {
            if (open.empty()) break;
            const Open &use = open[pick(open.size())];
            text += Expiry(use.user, use.machine, std::to_string(use.id) + "--" + std::to_string(time));
            break;
          }
          case 6:
            text += "processing request: checkout\nclient " + user + " on " + machine + " requesting [" +
                    std::to_string(++id) + "--" + std::to_string(time) + "]\n<app: " + name + "> startup @ " +
                    testlog::Clock(time) + "\nDenied: no free license\nwaiting for request\n";
            refusals.push_back({time, user, machine, name});
            break;
          case 7:
            // A check-in the server did not authorize: neither a commit nor a refusal.
            text += "processing request: checkin\nclient " + user + " on " + machine + " requesting [" +
                    std::to_string(++id) + "--" + std::to_string(time) + "]\n<app: " + name + "> shutdown @ " +
                    testlog::Clock(time) + "\nwaiting for request\n";
            break;
          case 8:
            text += noise[pick(std::size(noise))];
            break;
          case 9:
            if (pick(4) == 0) Status(false, time);
            break;
        }
      }
      open.clear();  // a new run: its ids are new
    }
  }

  void Status(bool start, long time) {
    text += (start ? "Start at     : " : "server shutdown @ ") + testlog::CtimeText(time) + "\n";
    for (auto &use : checked_out) use.second = true;
  }
  static std::string CrLf(const std::string &lines) {
    std::string out;
    for (char c : lines) {
      if (c == '\n') out += '\r';
      out += c;
    }
    return out;
  }
};

// The history's uses against the report's records of the same reading.
template <typename Report>
void ExpectUsesAreRecords(const History &history, const Report &report, const RandomLog &log) {
  const auto &records = report.Records();
  ASSERT_EQ(history.uses.size(), records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE("use " + std::to_string(i));
    const Use &use = history.uses[i];
    const auto &record = records[i];
    EXPECT_EQ(use.start, record.start);
    EXPECT_EQ(use.stop, record.stop);
    EXPECT_EQ(use.expire, record.expire);
    EXPECT_EQ(history.names.Name(use.user), report.Name(record.user));
    EXPECT_EQ(history.names.Name(use.machine), report.Name(record.machine));
    EXPECT_EQ(history.names.Name(use.software), report.Name(record.software));
    int64_t end = 0;
    const UseEnd how = history.EndOf(use, end);
    if (record.stop > 0 || record.start <= 0) {
      EXPECT_EQ(how, UseEnd::kStopped);
      EXPECT_EQ(end, record.stop > 0 ? record.stop : use.seen);
    } else if (record.expire > 0) {
      EXPECT_EQ(how, UseEnd::kTimedOut);
      EXPECT_EQ(end, record.expire);
    } else {
      // Open: the server ended it only where a start or shutdown line
      // follows its check-out.
      bool status_after = false;
      for (const auto &out : log.checked_out) {
        if (out.first == record.id) status_after = out.second;
      }
      EXPECT_EQ(how, status_after ? UseEnd::kServerEnded : UseEnd::kOpenAtEnd);
      EXPECT_GE(end, record.start);
    }
  }
  ASSERT_EQ(history.denials.size(), log.refusals.size());
  for (size_t i = 0; i < log.refusals.size(); ++i) {
    const Denial &denial = history.denials[i];
    EXPECT_EQ(denial.time, log.refusals[i].time);
    EXPECT_EQ(history.names.Name(denial.user), log.refusals[i].user);
    EXPECT_EQ(history.names.Name(denial.machine), log.refusals[i].machine);
    EXPECT_EQ(history.names.Name(denial.software), log.refusals[i].software);
  }
}

void ExpectSameHistory(const History &a, const History &b) {
  ASSERT_EQ(a.uses.size(), b.uses.size());
  for (size_t i = 0; i < a.uses.size(); ++i) {
    const Use &x = a.uses[i], &y = b.uses[i];
    EXPECT_TRUE(x.start == y.start && x.stop == y.stop && x.expire == y.expire && x.seen == y.seen &&
                x.closed == y.closed && x.how_closed == y.how_closed && a.names.Name(x.user) == b.names.Name(y.user) &&
                a.names.Name(x.machine) == b.names.Name(y.machine) &&
                a.names.Name(x.software) == b.names.Name(y.software))
        << "use " << i;
  }
  ASSERT_EQ(a.denials.size(), b.denials.size());
  for (size_t i = 0; i < a.denials.size(); ++i) {
    EXPECT_EQ(a.denials[i].time, b.denials[i].time);
    EXPECT_EQ(a.names.Name(a.denials[i].user), b.names.Name(b.denials[i].user));
  }
  EXPECT_EQ(a.first, b.first);
  EXPECT_EQ(a.last, b.last);
}

TEST(EngineConsumers, TheHistoryHoldsTheReportsRecords) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const RandomLog log(seed);
    ExpectUsesAreRecords(HistoryOfTexts({log.text}, LogStyle::kUnix), unixlog::ReadLogText(log.text), log);
    ExpectUsesAreRecords(HistoryOfTexts({log.text}, LogStyle::kWindows), winlog::ReadLogText(log.text), log);
    if (HasFailure()) return;
  }
}

TEST(EngineConsumers, TheHistoryOnThreadsInTinyBlocksIsTheTextsHistory) {
  char path[] = "/tmp/engine_consumers_test.XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const RandomLog log(seed);
    std::FILE *file = std::fopen(path, "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(log.text.data(), 1, log.text.size(), file);
    std::fclose(file);
    Parallelism shape;
    shape.workers = 1 + seed % 4;
    shape.block_bytes = 37 + seed * 11;
    for (LogStyle style : {LogStyle::kUnix, LogStyle::kWindows}) {
      History from_file;
      std::string error;
      std::vector<std::string> notes;
      ASSERT_TRUE(ReadHistory({path}, style, from_file, error, notes, shape)) << error;
      ExpectSameHistory(from_file, HistoryOfTexts({log.text}, style));
    }
    if (HasFailure()) break;
  }
  std::remove(path);
}

}  // namespace
}  // namespace kiv::summary
