// The license uses and refused requests of one or more server logs, as one
// history in time order, for the usage summary. The lines are read as the
// Unix manager reads them; unlike its report, each server run (from one
// "Start at     :" line to the next) has its own range of request ids, and
// a use still open when the server shuts down or restarts ends there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "large_allocator.h"
#include "name_pool.h"

namespace kiv::summary {

// One license use: the first commit of a request id within a server run.
// Times are seconds since the epoch, 0 meaning none; a log's times are
// 32-bit, which keeps a long history's uses small.
struct Use {
  int32_t start = 0;   // the check-out; 0: the log holds no start
  int32_t stop = 0;    // the last later commit of the id (the check-in)
  int32_t expire = 0;  // the last time-out of the id
  int32_t seen = 0;    // the time of its first commit
  int32_t closed = 0;  // when its server shut down or restarted while it was open
  bool closed_by_server = false;
  uint32_t user = 0, machine = 0, software = 0;  // names in the history's pool
};

// How a use ended.
enum class UseEnd { kStopped, kTimedOut, kServerEnded, kOpenAtEnd };

// A request for a license ("startup @") that was never authorized before
// its "waiting for request" line.
struct Denial {
  int64_t time = 0;
  uint32_t user = 0, machine = 0, software = 0;
};

struct History {
  LargeVector<Use> uses;  // in order of their first commit (huge pages: it grows with the logs)
  std::vector<Denial> denials;
  NamePool names;
  int64_t first = 0, last = 0;  // the earliest and latest time in the logs; 0 when none

  // Where `use` ends: its stop, else its time-out; a use without a start
  // at its first commit (a check-in whose check-out the logs do not hold);
  // else its server's end, else the end of the history.
  UseEnd EndOf(const Use &use, int64_t &end) const;
};

// Reads the log files at `paths`, each with a fresh reader, and joins them
// into one history ordered by each file's first time (rotated logs may be
// given in any order). False with a one-line message naming the file when
// one cannot be read; `history` is then incomplete.
bool ReadHistory(const std::vector<std::string> &paths, History &history, std::string &error);

// The same for logs held in memory.
History HistoryOfTexts(const std::vector<std::string_view> &logs);

// The time of a start or shutdown text as our server writes it (ctime's
// "Dec 18 12:53:13 2026", with or without the weekday before it), in local
// time; 0 when the text holds no such time.
int64_t ServerTime(std::string_view text);

}  // namespace kiv::summary
