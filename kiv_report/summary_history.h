// The license uses and refused requests of one or more server logs, as one
// history in time order, for the usage summary. The lines are read by the
// reading engine, as either manager reads them, and the history is the
// consumer of its events beside the managers' reports; unlike a report,
// each server run (from one "Start at     :" line to the next) has its own
// range of request ids, and a use still open when the server shuts down or
// restarts ends there.
//
// The start and shutdown lines give the server's local time, the requests
// UTC seconds: the server's offset from UTC is found in the log itself,
// from a request's "startup @ HH:MM:SS" (the server's clock) beside its
// UTC seconds, so that no figure depends on the reader's time zone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "large_allocator.h"
#include "name_pool.h"
#include "parallel_report.h"

namespace kiv::summary {

// How a use ended, where the logs do not say it was checked in or timed out.
enum class Closed : uint8_t {
  kNo,        // still open
  kByServer,  // its server shut down or started again
  kAtLogEnd,  // the logs end while it is open
};

// One license use: the first commit of a request id within a server run.
// Times are seconds since the epoch, 0 meaning none; a log's times are
// 32-bit, which keeps a long history's uses small.
struct Use {
  int32_t start = 0;   // the check-out; 0: the log holds no start
  int32_t stop = 0;    // the last later commit of the id (the check-in)
  int32_t expire = 0;  // the last time-out of the id
  int32_t seen = 0;    // the time of its first commit
  int32_t closed = 0;  // when its server or its log ended while it was open
  Closed how_closed = Closed::kNo;
  uint32_t user = 0, machine = 0, software = 0;  // names in the history's pool
};

// How a use ended.
enum class UseEnd : uint8_t { kStopped, kTimedOut, kServerEnded, kOpenAtEnd };

// A request for a license ("startup @") that was never authorized before
// its "waiting for request" line.
struct Denial {
  int64_t time = 0;
  uint32_t user = 0, machine = 0, software = 0;
};

// A time the server ran: from a start line, or the first request of a log
// that begins while it runs, to its shutdown, its next start, or the last
// time of its log.
struct Run {
  int64_t begin = 0, end = 0;
  bool open_at_end = false;  // the logs end while it runs
};

struct History {
  LargeVector<Use> uses;        // in order of their first commit
  std::vector<Denial> denials;  // in time order
  std::vector<Run> runs;        // in order of their beginnings
  NamePool names;
  int64_t first = 0, last = 0;  // the earliest and latest time in the logs; 0 when none

  // Where `use` ends: its stop, else its time-out; a use without a start
  // at its first commit (a check-in whose check-out the logs do not hold);
  // else its server's end, else the end of its log.
  UseEnd EndOf(const Use &use, int64_t &end) const;
};

// Whose reading of the log's lines: the Unix manager's (uses keyed by id)
// or the Windows manager's (keyed by id, user and machine).
enum class LogStyle { kUnix, kWindows };

// Reads the log files at `paths` ("-": standard input) in `style`, each with
// a fresh reader, and joins them into one history in time order (rotated
// logs may be given in any order). A log given twice (the same file, or the
// same bytes) counts once, with a line for standard error in `notes`. False
// with a one-line message naming the file when one cannot be read;
// `history` is then incomplete.
// `shape` says how the files are read on threads.
bool ReadHistory(const std::vector<std::string> &paths, LogStyle style, History &history, std::string &error,
                 std::vector<std::string> &notes, const Parallelism &shape = Parallelism::ForThisMachine());

// The same for logs held in memory (a text given twice counts once).
History HistoryOfTexts(const std::vector<std::string_view> &logs, LogStyle style = LogStyle::kUnix);

// The date and time of a start or shutdown text as our server writes it
// (ctime's "Dec 18 12:53:13 2026", with or without the weekday before it),
// as seconds as if the server's clock were UTC; false when the text holds
// no such time.
bool ServerClock(std::string_view text, int64_t &wall);

}  // namespace kiv::summary
