#include "summary_history.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <ctime>
#include <type_traits>

#include "log_engine.h"
#include "log_input.h"
#include "record_index.h"
#include "unix_log.h"
#include "win_log.h"

namespace kiv::summary {
namespace {

// Makes the history from what the logs' lines do, given file by file in
// time order. Each server run has its own request ids; a file that begins
// where the one before ended (a log rotated while the server ran) goes on
// with that file's last run, others begin a run of their own, so that
// overlapping logs never end each other's uses.
//
// The times of the start and shutdown lines are the server's clock: each
// is moved by the server's offset from UTC, taken from the request nearest
// to it in its run (a request's "startup @" clock beside its UTC start),
// and kept between the times of the lines around it. They are worked out
// when a chain of files ends, since a start line's request comes after it.
template <bool kKeyedByNames>
class HistoryBuilder {
 public:
  // With kKeyedByNames, a run's uses are keyed by id, user and machine
  // (the Windows reading's records), else by id alone.
  explicit HistoryBuilder(History &history) : history_(history) {}

  // A file begins; with `continues` it goes on with the run open at the end
  // of the file before.
  void BeginFile(bool continues) {
    if (continues) return;
    run_ = RecordIndex();
    ids_.clear();
    run_first_ = static_cast<uint32_t>(history_.uses.size());
  }
  // The file ends; with `continued` the next file goes on with its last run.
  void EndFile(bool continued) {
    if (continued) return;
    EndChain();
  }
  // After the last file.
  void Finish() {
    std::stable_sort(history_.denials.begin(), history_.denials.end(),
                     [](const Denial &a, const Denial &b) { return a.time < b.time; });
    std::stable_sort(history_.runs.begin(), history_.runs.end(),
                     [](const Run &a, const Run &b) { return a.begin < b.begin; });
  }

  // A start or shutdown line; `wall` its date and time as if the server's
  // clock were UTC, when `has_wall`.
  void ServerStatus(bool start, bool has_wall, int64_t wall) {
    Point point;
    point.start = start;
    point.has_wall = has_wall;
    point.wall = wall;
    point.lower = last_time_;
    point.before = last_clock_;
    point.before_in_run = !start && sample_in_run_;
    point.requests_before = requests_;
    const uint32_t index = static_cast<uint32_t>(points_.size());
    points_.push_back(point);
    // The uses still open end here; when, is known once the chain ends.
    for (size_t i = open_from_; i < history_.uses.size(); ++i) {
      Use &use = history_.uses[i];
      if (use.stop <= 0 && use.expire <= 0 && use.how_closed == Closed::kNo) {
        use.how_closed = Closed::kByServer;
        use.closed = static_cast<int32_t>(index);
        closed_.push_back(static_cast<uint32_t>(i));
      }
    }
    open_from_ = history_.uses.size();
    if (start) {
      last_start_ = static_cast<int32_t>(index);
      sample_in_run_ = false;
      BeginFile(false);
    }
  }
  // The first commit of a key in a run makes a use, a later one ends it.
  void Commit(const logengine::LogEvent &event) {
    NoteTime(event.time);
    NoteClock(event.start, event.clock);
    uint32_t position = 0;
    if (FindInRun(event, position)) {
      history_.uses[position].stop = event.time;
      return;
    }
    Use use;
    use.start = event.start;
    use.seen = event.time;
    use.user = event.user;
    use.machine = event.machine;
    use.software = event.software;
    run_.Insert(HashOf(event.id, event.user, event.machine), static_cast<uint32_t>(history_.uses.size()));
    ids_.push_back(event.id);
    history_.uses.push_back(use);
  }
  void Expire(const logengine::LogEvent &event) {
    NoteTime(event.time);
    uint32_t position = 0;
    if (FindInRun(event, position)) history_.uses[position].expire = event.time;
  }
  void Refuse(const logengine::LogEvent &event) {
    NoteTime(event.time);
    NoteClock(event.start, event.clock);
    history_.denials.push_back({event.time, event.user, event.machine, event.software});
  }

 private:
  // A check-out's start (UTC) and the server's clock then (its time of day).
  struct Clock {
    int32_t time = 0;  // 0: none
    int32_t of_day = 0;
    bool Known() const { return time > 0; }
  };
  // A start or shutdown line of the chain.
  struct Point {
    bool start = false, has_wall = false;
    int64_t wall = 0;
    int32_t lower = 0, upper = 0;  // the times of the requests just before and after it; 0: none
    Clock before, after;           // the clocks of the check-outs just before and after it
    bool before_in_run = false;    // a shutdown's check-out before it is of its own run
    bool after_in_run = false;     // no start line stands between it and its check-out after it
    uint64_t requests_before = 0;  // of the chain
  };

  // Every request's time; the points waiting for a time after them get it.
  void NoteTime(int32_t time) {
    if (time <= 0) return;
    if (waiting_time_ < points_.size()) {
      for (size_t k = waiting_time_; k < points_.size(); ++k) points_[k].upper = time;
      waiting_time_ = points_.size();
    }
    last_time_ = time;
    ++requests_;
    if (chain_first_ == 0 || time < chain_first_) chain_first_ = time;
    if (time > chain_last_) chain_last_ = time;
  }
  // Every check-out's clock; the points waiting for one after them get it.
  void NoteClock(int32_t start, int32_t clock) {
    if (start <= 0 || clock < 0) return;
    last_clock_ = {start, clock};
    sample_in_run_ = true;
    if (waiting_clock_ == points_.size()) return;
    for (size_t k = waiting_clock_; k < points_.size(); ++k) {
      points_[k].after = last_clock_;
      points_[k].after_in_run = static_cast<int32_t>(k) >= last_start_;
    }
    waiting_clock_ = points_.size();
  }
  void Note(int64_t time) {
    if (time <= 0) return;
    if (history_.first == 0 || time < history_.first) history_.first = time;
    if (time > history_.last) history_.last = time;
  }
  uint32_t HashOf(int32_t id, uint32_t user, uint32_t machine) const {
    if constexpr (kKeyedByNames) return KeyHash(id, user, machine);
    return IdHash(id);
  }
  bool FindInRun(const logengine::LogEvent &event, uint32_t &position) const {
    return run_.Find(
        HashOf(event.id, event.user, event.machine),
        [&](uint32_t at) {
          if (ids_[at - run_first_] != event.id) return false;
          if constexpr (!kKeyedByNames) return true;
          const Use &use = history_.uses[at];
          return use.user == event.user && use.machine == event.machine;
        },
        position);
  }

  // The server's offset from UTC by `clock`, for a line whose wall time is
  // `wall`: the offset within a day taken between -12 and +14 hours, and of
  // the two that both fit there, the one that puts the line nearer to the
  // request.
  static int64_t OffsetBy(const Clock &clock, int64_t wall) {
    constexpr int64_t kDay = 86400, kMostEast = int64_t{14} * 3600, kMostWest = int64_t{-12} * 3600;
    const int64_t east = ((clock.of_day - int64_t{clock.time}) % kDay + kDay) % kDay, west = east - kDay;
    if (east > kMostEast) return west;
    if (west < kMostWest) return east;
    const int64_t by_east = wall - east - clock.time, by_west = wall - west - clock.time;
    return (by_east < 0 ? -by_east : by_east) <= (by_west < 0 ? -by_west : by_west) ? east : west;
  }
  // The request whose clock tells the point's offset: a start's first
  // request, a shutdown's last one, in the point's own run where it has one.
  static const Clock &ClockFor(const Point &point) {
    if (point.start) {
      if (point.after.Known() && point.after_in_run) return point.after;
      return point.before.Known() ? point.before : point.after;
    }
    if (point.before.Known() && point.before_in_run) return point.before;
    if (point.after.Known() && point.after_in_run) return point.after;
    return point.before.Known() ? point.before : point.after;
  }
  int64_t TimeOf(const Point &point) const {
    if (!point.has_wall) return point.lower > 0 ? point.lower : point.upper;
    const Clock &clock = ClockFor(point);
    int64_t time = point.wall - (clock.Known() ? OffsetBy(clock, point.wall) : 0);
    if (point.upper > 0 && time > point.upper) time = point.upper;
    if (point.lower > 0 && time < point.lower) time = point.lower;
    return time;
  }
  // The chain of files ends: the times of its start and shutdown lines, and
  // the uses still open end with it.
  void EndChain() {
    std::vector<int64_t> times(points_.size());
    for (size_t k = 0; k < points_.size(); ++k) {
      times[k] = TimeOf(points_[k]);
      Note(times[k]);
      chain_last_ = std::max(chain_last_, times[k]);
    }
    Note(chain_first_);
    Note(chain_last_);
    AddRuns(times);
    for (uint32_t i : closed_) {
      Use &use = history_.uses[i];
      const int64_t time = times[static_cast<size_t>(use.closed)];
      use.closed = time > 0 && time <= INT32_MAX ? static_cast<int32_t>(time) : 0;
    }
    const int32_t end = chain_last_ > 0 && chain_last_ <= INT32_MAX ? static_cast<int32_t>(chain_last_) : 0;
    for (size_t i = open_from_; i < history_.uses.size(); ++i) {
      Use &use = history_.uses[i];
      if (use.stop <= 0 && use.expire <= 0 && use.how_closed == Closed::kNo) {
        use.how_closed = Closed::kAtLogEnd;
        use.closed = end;
      }
    }
    open_from_ = history_.uses.size();
    points_.clear();
    last_clock_ = Clock();
    closed_.clear();
    waiting_time_ = waiting_clock_ = 0;
    last_start_ = -1;
    sample_in_run_ = false;
    last_time_ = 0;
    chain_first_ = chain_last_ = 0;
    requests_ = 0;
  }
  // The times the server ran in the chain, from its start and shutdown
  // lines at `times`: a run ends at a shutdown or the next start, else with
  // the chain. Requests before the first line, or after a shutdown, show
  // that it ran from the first of them.
  void AddRuns(const std::vector<int64_t> &times) {
    bool running = false;
    int64_t begin = 0;
    auto end_run = [&](int64_t end, bool open_at_end) {
      if (running && begin > 0) history_.runs.push_back({begin, std::max(begin, end), open_at_end});
      running = false;
    };
    auto requests_after = [&](size_t k) {
      const uint64_t next = k + 1 < points_.size() ? points_[k + 1].requests_before : requests_;
      return next > points_[k].requests_before;
    };
    if (points_.empty() ? requests_ > 0 : points_[0].requests_before > 0) {
      running = true;
      begin = chain_first_;
    }
    for (size_t k = 0; k < points_.size(); ++k) {
      end_run(times[k], false);
      if (points_[k].start) {
        running = true;
        begin = times[k] > 0 ? times[k] : points_[k].upper;
      } else if (requests_after(k)) {
        running = true;
        begin = points_[k].upper;
      }
    }
    end_run(chain_last_, true);
  }

  History &history_;
  RecordIndex run_;           // the current run's uses by key
  std::vector<int32_t> ids_;  // the ids of the run's uses, from run_first_ on
  uint32_t run_first_ = 0;
  size_t open_from_ = 0;  // uses before this one were looked at by a start or shutdown
  // The chain of files read so far.
  std::vector<Point> points_;
  Clock last_clock_;              // of the last check-out
  std::vector<uint32_t> closed_;  // uses ended by a point; `closed` holds its number until the chain ends
  size_t waiting_time_ = 0, waiting_clock_ = 0;  // points from here on wait for a request after them
  int32_t last_start_ = -1;                      // the last start line among the points
  bool sample_in_run_ = false;                   // a clock was seen since the last start line
  int32_t last_time_ = 0;                        // of the last request
  int64_t chain_first_ = 0, chain_last_ = 0;     // the earliest and latest time of the chain
  uint64_t requests_ = 0;                        // of the chain with a time
};

// What one log file says, kept to be read into the history once all files
// are read and put in time order.
class FileEvents {
 public:
  using Event = logengine::LogEvent;

  void ServerStatus(bool start, bool has_wall, int64_t wall) {
    Event event;
    event.kind = start ? Event::kStart : Event::kShutdown;
    event.id = static_cast<int32_t>(walls_.size());
    walls_.push_back({has_wall, wall});
    events_.push_back(event);
  }
  void Commit(const Event &event) { Add(event); }
  void Expire(const Event &event) { Add(event); }
  void Refuse(const Event &event) { Add(event); }

  // The earliest and latest time of its requests, 0 when none.
  int32_t First() const { return first_; }
  int32_t Last() const { return last_; }
  size_t Count() const { return events_.size(); }
  template <typename Builder>
  void ReplayInto(Builder &builder) const {
    for (const Event &event : events_) {
      switch (event.kind) {
        case Event::kStart:
        case Event::kShutdown: {
          const Wall &wall = walls_[static_cast<size_t>(event.id)];
          builder.ServerStatus(event.kind == Event::kStart, wall.known, wall.time);
          break;
        }
        case Event::kCommit:
          builder.Commit(event);
          break;
        case Event::kExpire:
          builder.Expire(event);
          break;
        case Event::kRefuse:
          builder.Refuse(event);
          break;
      }
    }
  }

 private:
  // A start's or shutdown's `id` is the number of its wall time; its text
  // is not kept.
  struct Wall {
    bool known = false;
    int64_t time = 0;
  };
  void Add(const Event &event) {
    if (event.time > 0) {
      if (first_ == 0 || event.time < first_) first_ = event.time;
      last_ = std::max(last_, event.time);
    }
    events_.push_back(event);
    events_.back().status = {};
  }
  std::vector<Event> events_;
  std::vector<Wall> walls_;
  int32_t first_ = 0, last_ = 0;
};

// Takes a reading's events into `Target` (the history's builder, or the
// events of one file kept for later), as the engine's consumer; names go
// to the history's pool as they come.
template <typename Target>
class HistorySink {
 public:
  HistorySink(NamePool &names, Target &target) : names_(&names), target_(&target) {}

  NamePool &Names() { return *names_; }
  void ExpectBytes(uint64_t) {}
  void OnStatus(const logengine::LogEvent &event) {
    int64_t wall = 0;
    const bool has_wall = ServerClock(event.status, wall);
    target_->ServerStatus(event.kind == logengine::LogEvent::kStart, has_wall, wall);
  }
  void OnExpire(const logengine::LogEvent &event) { target_->Expire(event); }
  void OnCommit(const logengine::LogEvent &event) { target_->Commit(event); }
  void OnRefuse(const logengine::LogEvent &event) { target_->Refuse(event); }

 private:
  NamePool *names_;
  Target *target_;
};

template <typename Reading, typename Target>
using HistoryReader = logengine::LogEngine<Reading, HistorySink<Target>>;

// Reads the files' events into the history in time order: by the first
// time each holds (files without any go last, in the order given). A file
// that begins no earlier than the one before it ends goes on with its run.
template <bool kKeyedByNames>
void Join(std::vector<FileEvents> &files, History &history) {
  std::stable_sort(files.begin(), files.end(), [](const FileEvents &a, const FileEvents &b) {
    if (a.First() == 0 || b.First() == 0) return a.First() != 0 && b.First() == 0;
    return a.First() < b.First();
  });
  size_t events = 0;
  for (const FileEvents &file : files) events += file.Count();
  history.uses.reserve(events);
  HistoryBuilder<kKeyedByNames> builder(history);
  auto continues = [&](size_t k) {
    return k > 0 && k < files.size() && files[k - 1].Last() > 0 && files[k].First() >= files[k - 1].Last();
  };
  for (size_t k = 0; k < files.size(); ++k) {
    builder.BeginFile(continues(k));
    files[k].ReplayInto(builder);
    builder.EndFile(continues(k + 1));
  }
  builder.Finish();
}

bool MonthOf(std::string_view word, int &month) {
  static constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  if (word.size() != 3) return false;
  const size_t at = kMonths.find(word);
  if (at == std::string_view::npos || at % 3 != 0) return false;
  month = static_cast<int>(at / 3);
  return true;
}

// The whole text of `word` as a number of at most `digits` digits.
bool NumberOf(std::string_view word, size_t digits, int &value) {
  if (word.empty() || word.size() > digits) return false;
  value = 0;
  for (char c : word) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

}  // namespace

UseEnd History::EndOf(const Use &use, int64_t &end) const {
  if (use.stop > 0) {
    end = use.stop;
    return UseEnd::kStopped;
  }
  if (use.expire > 0) {
    end = use.expire;
    return UseEnd::kTimedOut;
  }
  // Its check-out lies before the logs: its first commit was its end.
  if (use.start <= 0) {
    end = use.seen;
    return UseEnd::kStopped;
  }
  end = use.closed > 0 ? use.closed : last;
  return use.how_closed == Closed::kByServer ? UseEnd::kServerEnded : UseEnd::kOpenAtEnd;
}

bool ServerClock(std::string_view text, int64_t &wall) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < text.size() && words.size() < 8) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    const size_t begin = at;
    while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    if (at > begin) words.push_back(text.substr(begin, at - begin));
  }
  for (size_t k = 0; k + 4 <= words.size(); ++k) {
    std::tm tm{};
    int month = 0, day = 0, hour = 0, minute = 0, second = 0, year = 0;
    const std::string_view clock = words[k + 2];
    if (!MonthOf(words[k], month) || !NumberOf(words[k + 1], 2, day) || clock.size() != 8 || clock[2] != ':' ||
        clock[5] != ':' || !NumberOf(clock.substr(0, 2), 2, hour) || !NumberOf(clock.substr(3, 2), 2, minute) ||
        !NumberOf(clock.substr(6, 2), 2, second) || !NumberOf(words[k + 3], 4, year)) {
      continue;
    }
    if (day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
    tm.tm_year = year - 1900;
    tm.tm_mon = month;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    wall = static_cast<int64_t>(timegm(&tm));
    return true;
  }
  return false;
}

namespace {

template <typename Reading>
bool ReadLogs(std::vector<LogInput> &logs, History &history, std::string &error, const Parallelism &shape) {
  auto read = [&](LogInput &log, auto &reader) {
    std::string reason;
    using Reader = std::remove_reference_t<decltype(reader)>;
    if (ReadStreamInParallel<Reader, logengine::ParsedBlock>(log.Stream(), reader, reason, shape)) {
      reader.Finish();
      return true;
    }
    error = "cannot read " + log.Shown() + ": " + reason;
    return false;
  };
  if (logs.size() == 1) {
    // One log needs no ordering: its lines go straight into the history.
    history.uses.reserve(logengine::UsesRoomFor(logs.front().Size()));
    using Builder = HistoryBuilder<Reading::kKeyedByNames>;
    Builder builder(history);
    HistoryReader<Reading, Builder> reader(HistorySink<Builder>(history.names, builder));
    builder.BeginFile(false);
    if (!read(logs.front(), reader)) return false;
    builder.EndFile(false);
    builder.Finish();
    return true;
  }
  std::vector<FileEvents> files(logs.size());
  for (size_t k = 0; k < logs.size(); ++k) {
    HistoryReader<Reading, FileEvents> reader(HistorySink<FileEvents>(history.names, files[k]));
    if (!read(logs[k], reader)) return false;
  }
  Join<Reading::kKeyedByNames>(files, history);
  return true;
}

template <typename Reading>
History TextsHistory(const std::vector<std::string_view> &logs) {
  History history;
  std::vector<std::string_view> distinct;
  for (std::string_view log : logs) {
    if (std::find(distinct.begin(), distinct.end(), log) == distinct.end()) distinct.push_back(log);
  }
  std::vector<FileEvents> files(distinct.size());
  for (size_t k = 0; k < distinct.size(); ++k) {
    HistoryReader<Reading, FileEvents> reader(HistorySink<FileEvents>(history.names, files[k]));
    reader.Feed(distinct[k]);
    reader.Finish();
  }
  Join<Reading::kKeyedByNames>(files, history);
  return history;
}

}  // namespace

bool ReadHistory(const std::vector<std::string> &paths, LogStyle style, History &history, std::string &error,
                 std::vector<std::string> &notes, const Parallelism &shape) {
  // A log given twice counts once: the same file, or a copy of its bytes.
  std::vector<LogInput> logs;
  for (const std::string &path : paths) {
    LogInput log;
    std::string reason;
    if (!log.Open(path, reason)) {
      error = "cannot read " + log.Shown() + ": " + reason;
      return false;
    }
    bool again = false;
    for (const LogInput &earlier : logs) {
      if (log.SameFileAs(earlier) || log.SameBytesAs(earlier)) {
        notes.push_back(log.Shown() + " is the same log as " + earlier.Shown() + ": counted once");
        again = true;
        break;
      }
    }
    if (!again) logs.push_back(std::move(log));
  }
  return style == LogStyle::kWindows ? ReadLogs<winlog::WindowsReading>(logs, history, error, shape)
                                     : ReadLogs<unixlog::UnixReading>(logs, history, error, shape);
}

History HistoryOfTexts(const std::vector<std::string_view> &logs, LogStyle style) {
  return style == LogStyle::kWindows ? TextsHistory<winlog::WindowsReading>(logs)
                                     : TextsHistory<unixlog::UnixReading>(logs);
}

}  // namespace kiv::summary
