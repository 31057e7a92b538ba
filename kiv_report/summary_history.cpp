#include "summary_history.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <ctime>
#include <type_traits>

#include "log_engine.h"
#include "log_input.h"
#include "log_markers.h"
#include "parallel_report.h"
#include "record_index.h"
#include "unix_log.h"

namespace kiv::summary {
namespace {

// What the summary takes from one line as the Unix reading cuts it. The
// one place that knows the reading's own form of a line.
struct LineFacts {
  uint8_t markers = 0;
  std::string_view status;  // start and shutdown lines
  bool expiry = false;      // an expiry line whose id and time could be cut
  bool has_user = false, has_machine = false, has_id = false, has_time = false;  // client lines
  std::string_view user, machine;
  int32_t id = 0, time = 0;                    // client and expiry lines
  bool has_software = false, startup = false;  // application lines
  int32_t clock = -1;                          // the server's time of day after "startup @ "
  std::string_view software;

  explicit LineFacts(const unixlog::ParsedLine &line)
      : markers(line.markers),
        status(line.Text(line.first)),
        expiry(line.Has(unixlog::ParsedLine::kExpiry)),
        has_user(line.Has(unixlog::ParsedLine::kUser)),
        has_machine(line.Has(unixlog::ParsedLine::kMachine)),
        has_id(line.Has(unixlog::ParsedLine::kId)),
        has_time(line.Has(unixlog::ParsedLine::kTime)),
        user(line.Text(line.first)),
        machine(line.Text(line.second)),
        id(line.id),
        time(line.time),
        has_software(line.Has(unixlog::ParsedLine::kSoftware)),
        startup(line.Has(unixlog::ParsedLine::kStartup)),
        clock(line.Has(unixlog::ParsedLine::kClock) ? line.clock : -1),
        software(line.Text(line.software)) {}
};

// A request's fields as it is committed or refused, its texts wherever
// they are kept.
struct RequestFacts {
  int32_t id = 0, time = 0, start = 0, clock = -1;
  std::string_view user, machine, software;
};

// The request collected since the last "processing request" line, its
// texts copied (the reader, whose state outlives a block) or as views into
// a block (a block worked out ahead). Names are cut to the reading's bounds.
template <typename Text>
struct Pending {
  int32_t id = 0, time = 0, start = 0, clock = -1;
  Text user, machine, software;

  void Clear() {
    id = time = start = 0;
    clock = -1;
    user = machine = software = Text();
  }
  void SetUser(std::string_view text) { user = Text(text.substr(0, unixlog::kNameBytes)); }
  void SetMachine(std::string_view text) { machine = Text(text.substr(0, unixlog::kNameBytes)); }
  void SetSoftware(std::string_view text) { software = Text(text.substr(0, unixlog::kSoftwareBytes)); }
  RequestFacts Facts() const { return {id, time, start, clock, user, machine, software}; }
};

// The reader's state from one line to the next.
template <typename Text>
struct StepState {
  Pending<Text> pending;
  bool in_request = false;
  bool authorized = false;
  bool startup = false;  // the pending request asked for a license
  bool denied = false;   // and was counted as refused
};

// One line, classified as the Unix reading does. Besides the records'
// commits and expiries, `sink` gets the server's starts and shutdowns and
// the refused requests.
template <typename Text, typename Sink>
void Step(const LineFacts &line, StepState<Text> &state, Sink &sink) {
  const uint8_t markers = line.markers;
  if (markers == 0) return;
  if (markers & (kMarkStart | kMarkShutdown)) {
    sink.Status((markers & kMarkStart) != 0, line.status);
  } else if (markers & kMarkAuthorized) {
    state.authorized = true;
  } else if (markers & kMarkRequest) {
    state.in_request = true;
    state.authorized = state.startup = state.denied = false;
    state.pending.Clear();
  } else if (markers & kMarkExpired) {
    if (line.expiry && line.id >= 1) sink.Expire(line.id, line.time);
  } else if ((markers & kMarkWaiting) && state.in_request && state.authorized) {
    state.in_request = false;
    sink.Commit(state.pending.Facts());
  } else {
    // A "waiting for request" that commits nothing ends a refused request;
    // the line still goes on to the client and application tests.
    if ((markers & kMarkWaiting) && state.in_request && state.startup && !state.denied) {
      state.denied = true;
      sink.Deny(state.pending.Facts());
    }
    if ((markers & kMarkClient) && state.in_request) {
      // Each field cut overwrites its pending field; the others keep theirs.
      if (line.has_user) state.pending.SetUser(line.user);
      if (line.has_machine) state.pending.SetMachine(line.machine);
      if (line.has_id) state.pending.id = line.id;
      if (line.has_time) state.pending.time = line.time;
    } else if ((markers & kMarkApp) && state.in_request && line.has_software) {
      state.pending.SetSoftware(line.software);
      if (line.startup) {
        state.pending.start = state.pending.time;
        state.pending.clock = line.clock;
        state.startup = true;
      }
    }
  }
}

// A block of whole lines, cut out and worked out ahead on a reading
// thread. Its lines before the first "processing request" depend on the
// state before the block; from that line on the state is the block's own,
// so what they do is worked out here and only named in the reader.
struct Block {
  struct Event {
    enum Kind : uint8_t { kStart, kShutdown, kExpire, kCommit, kDeny } kind;
    int32_t id = 0, time = 0, start = 0, clock = -1;
    uint32_t user = 0, machine = 0, software = 0;  // numbers in `names`
    std::string_view status = {};                  // start and shutdown lines
  };
  unixlog::ParsedBlock parsed;
  std::vector<Event> events;
  BlockNames names;
  StepState<std::string_view> state;  // at the block's end
};

struct BlockSink {
  Block &block;
  void Status(bool start, std::string_view text) {
    Block::Event event{start ? Block::Event::kStart : Block::Event::kShutdown};
    event.status = text;
    block.events.push_back(event);
  }
  void Expire(int32_t id, int32_t time) {
    Block::Event event{Block::Event::kExpire};
    event.id = id;
    event.time = time;
    block.events.push_back(event);
  }
  void Commit(const RequestFacts &request) { Add(Block::Event::kCommit, request); }
  void Deny(const RequestFacts &request) { Add(Block::Event::kDeny, request); }
  void Add(Block::Event::Kind kind, const RequestFacts &request) {
    Block::Event event{kind};
    event.id = request.id;
    event.time = request.time;
    event.start = request.start;
    event.clock = request.clock;
    event.user = block.names.Add(request.user);
    event.machine = block.names.Add(request.machine);
    event.software = block.names.Add(request.software);
    block.events.push_back(event);
  }
};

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
class HistoryBuilder {
 public:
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
  }

  // A start or shutdown line; `wall` its date and time as if the server's
  // clock were UTC, when `has_wall`.
  void Status(bool start, bool has_wall, int64_t wall) {
    Point point;
    point.start = start;
    point.has_wall = has_wall;
    point.wall = wall;
    point.lower = last_time_;
    point.before = static_cast<int32_t>(clocks_.size()) - 1;
    point.before_in_run = !start && sample_in_run_;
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
  void Commit(int32_t id, int32_t time, int32_t start, int32_t clock, uint32_t user, uint32_t machine,
              uint32_t software) {
    NoteTime(time);
    NoteClock(start, clock);
    uint32_t position = 0;
    if (FindInRun(id, position)) {
      history_.uses[position].stop = time;
      return;
    }
    Use use;
    use.start = start;
    use.seen = time;
    use.user = user;
    use.machine = machine;
    use.software = software;
    run_.Insert(IdHash(id), static_cast<uint32_t>(history_.uses.size()));
    ids_.push_back(id);
    history_.uses.push_back(use);
  }
  void Expire(int32_t id, int32_t time) {
    NoteTime(time);
    uint32_t position = 0;
    if (FindInRun(id, position)) history_.uses[position].expire = time;
  }
  void Refuse(int32_t time, int32_t start, int32_t clock, uint32_t user, uint32_t machine, uint32_t software) {
    NoteTime(time);
    NoteClock(start, clock);
    history_.denials.push_back({time, user, machine, software});
  }

 private:
  // A start or shutdown line of the chain.
  struct Point {
    bool start = false, has_wall = false;
    int64_t wall = 0;
    int32_t lower = 0, upper = 0;     // the times of the requests just before and after it; 0: none
    int32_t before = -1, after = -1;  // the clocks of the requests just before and after it; -1: none
    bool before_in_run = false;       // a shutdown's request before it is of its own run
    bool after_in_run = false;        // no start line stands between it and its request after it
  };
  // A request's start and the server's clock then, as the offset of that
  // clock from UTC within a day.
  struct Clock {
    int32_t time = 0;
    int32_t offset_of_day = 0;
  };

  void NoteTime(int32_t time) {
    if (time <= 0) return;
    for (size_t k = waiting_time_; k < points_.size(); ++k) points_[k].upper = time;
    waiting_time_ = points_.size();
    last_time_ = time;
    chain_last_ = std::max(chain_last_, int64_t{time});
    Note(time);
  }
  void NoteClock(int32_t start, int32_t clock) {
    if (start <= 0 || clock < 0) return;
    constexpr int64_t kDay = 86400;
    const int32_t offset = static_cast<int32_t>(((clock - int64_t{start}) % kDay + kDay) % kDay);
    const int32_t index = static_cast<int32_t>(clocks_.size());
    clocks_.push_back({start, offset});
    for (size_t k = waiting_clock_; k < points_.size(); ++k) {
      points_[k].after = index;
      points_[k].after_in_run = static_cast<int32_t>(k) >= last_start_;
    }
    waiting_clock_ = points_.size();
    sample_in_run_ = true;
  }
  void Note(int64_t time) {
    if (time <= 0) return;
    if (history_.first == 0 || time < history_.first) history_.first = time;
    if (time > history_.last) history_.last = time;
  }
  bool FindInRun(int32_t id, uint32_t &position) const {
    return run_.Find(
        IdHash(id), [&](uint32_t at) { return ids_[at - run_first_] == id; }, position);
  }

  // The server's offset from UTC by `clock`, for a line whose wall time is
  // `wall`: the offset within a day taken between -12 and +14 hours, and of
  // the two that both fit there, the one that puts the line nearer to the
  // request.
  static int64_t OffsetBy(const Clock &clock, int64_t wall) {
    constexpr int64_t kDay = 86400, kMostEast = 14 * 3600, kMostWest = -12 * 3600;
    const int64_t east = clock.offset_of_day, west = east - kDay;
    if (east > kMostEast) return west;
    if (west < kMostWest) return east;
    const int64_t by_east = wall - east - clock.time, by_west = wall - west - clock.time;
    return (by_east < 0 ? -by_east : by_east) <= (by_west < 0 ? -by_west : by_west) ? east : west;
  }
  // The request whose clock tells the point's offset: a start's first
  // request, a shutdown's last one, in the point's own run where it has one.
  int32_t ClockFor(const Point &point) const {
    if (point.start) {
      if (point.after >= 0 && point.after_in_run) return point.after;
      return point.before >= 0 ? point.before : point.after;
    }
    if (point.before >= 0 && point.before_in_run) return point.before;
    if (point.after >= 0 && point.after_in_run) return point.after;
    return point.before >= 0 ? point.before : point.after;
  }
  int64_t TimeOf(const Point &point) const {
    if (!point.has_wall) return point.lower > 0 ? point.lower : point.upper;
    const int32_t clock = ClockFor(point);
    int64_t time = point.wall - (clock >= 0 ? OffsetBy(clocks_[clock], point.wall) : 0);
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
    clocks_.clear();
    closed_.clear();
    waiting_time_ = waiting_clock_ = 0;
    last_start_ = -1;
    sample_in_run_ = false;
    last_time_ = 0;
    chain_last_ = 0;
  }

  History &history_;
  RecordIndex run_;           // the current run's uses by id
  std::vector<int32_t> ids_;  // the ids of the run's uses, from run_first_ on
  uint32_t run_first_ = 0;
  size_t open_from_ = 0;  // uses before this one were looked at by a start or shutdown
  // The chain of files read so far.
  std::vector<Point> points_;
  std::vector<Clock> clocks_;
  std::vector<uint32_t> closed_;  // uses ended by a point; `closed` holds its number until the chain ends
  size_t waiting_time_ = 0, waiting_clock_ = 0;  // points from here on wait for a request after them
  int32_t last_start_ = -1;                      // the last start line among the points
  bool sample_in_run_ = false;                   // a clock was seen since the last start line
  int32_t last_time_ = 0;                        // of the last request
  int64_t chain_last_ = 0;                       // the latest time of the chain
};

// What one log file says, kept to be read into the history once all files
// are read and put in time order.
class FileEvents {
 public:
  void Status(bool start, bool has_wall, int64_t wall) {
    Event event{start ? Event::kStart : Event::kShutdown};
    event.id = static_cast<int32_t>(walls_.size());
    walls_.push_back({has_wall, wall});
    events_.push_back(event);
  }
  void Commit(int32_t id, int32_t time, int32_t start, int32_t clock, uint32_t user, uint32_t machine,
              uint32_t software) {
    Add({Event::kCommit, id, time, start, clock, user, machine, software});
  }
  void Expire(int32_t id, int32_t time) { Add({Event::kExpire, id, time}); }
  void Refuse(int32_t time, int32_t start, int32_t clock, uint32_t user, uint32_t machine, uint32_t software) {
    Add({Event::kRefuse, 0, time, start, clock, user, machine, software});
  }

  // The earliest and latest time of its requests, 0 when none.
  int32_t First() const { return first_; }
  int32_t Last() const { return last_; }
  size_t Count() const { return events_.size(); }
  void ReplayInto(HistoryBuilder &builder) const {
    for (const Event &event : events_) {
      switch (event.kind) {
        case Event::kStart:
        case Event::kShutdown: {
          const Wall &wall = walls_[static_cast<size_t>(event.id)];
          builder.Status(event.kind == Event::kStart, wall.known, wall.time);
          break;
        }
        case Event::kCommit:
          builder.Commit(event.id, event.time, event.start, event.clock, event.user, event.machine, event.software);
          break;
        case Event::kExpire:
          builder.Expire(event.id, event.time);
          break;
        case Event::kRefuse:
          builder.Refuse(event.time, event.start, event.clock, event.user, event.machine, event.software);
          break;
      }
    }
  }

 private:
  struct Event {
    enum Kind : uint8_t { kStart, kShutdown, kCommit, kExpire, kRefuse } kind;
    int32_t id = 0;  // start and shutdown: the number of its wall time
    int32_t time = 0, start = 0, clock = -1;
    uint32_t user = 0, machine = 0, software = 0;
  };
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
  }
  std::vector<Event> events_;
  std::vector<Wall> walls_;
  int32_t first_ = 0, last_ = 0;
};

// Reads one log file as the Unix manager reads it, line by line, and
// hands what each line does to `Target` (the history's builder, or the
// file's events kept for later). Names go to the history's pool as they
// come.
template <typename Target>
class FileReader {
 public:
  FileReader(NamePool &names, Target &target) : names_(names), target_(target) {}

  // Runs on a reading thread: cuts out and works out a block of whole lines.
  // Lines from the block's first "processing request" line on are worked
  // out as they are cut; only those before are kept.
  static void ParseBlock(std::string_view bytes, MarkerIndex &index, Block &block) {
    block.events.clear();
    block.names.Clear();
    block.state = StepState<std::string_view>();
    BlockSink sink{block};
    unixlog::LogReader::CutBlock(bytes, index, block.parsed,
                                 [&](const unixlog::ParsedLine &line) { Step(LineFacts(line), block.state, sink); });
  }
  void ReadParsed(const Block &block) {
    const auto &lines = block.parsed.lines;
    for (size_t i = 0; i < block.parsed.head; ++i) Step(LineFacts(lines[i]), state_, *this);
    numbers_.clear();
    for (uint32_t name = 0; name < block.names.Count(); ++name) {
      numbers_.push_back(names_.Intern(block.names.Text(name), block.names.Hash(name)));
    }
    for (const Block::Event &event : block.events) {
      switch (event.kind) {
        case Block::Event::kStart:
        case Block::Event::kShutdown:
          Status(event.kind == Block::Event::kStart, event.status);
          break;
        case Block::Event::kExpire:
          target_.Expire(event.id, event.time);
          break;
        case Block::Event::kCommit:
          target_.Commit(event.id, event.time, event.start, event.clock, numbers_[event.user], numbers_[event.machine],
                         numbers_[event.software]);
          break;
        case Block::Event::kDeny:
          target_.Refuse(event.time, event.start, event.clock, numbers_[event.user], numbers_[event.machine],
                         numbers_[event.software]);
          break;
      }
    }
    if (!block.parsed.has_own_state) return;
    const StepState<std::string_view> &end = block.state;
    state_.in_request = end.in_request;
    state_.authorized = end.authorized;
    state_.startup = end.startup;
    state_.denied = end.denied;
    state_.pending.id = end.pending.id;
    state_.pending.time = end.pending.time;
    state_.pending.start = end.pending.start;
    state_.pending.clock = end.pending.clock;
    state_.pending.user.assign(end.pending.user);
    state_.pending.machine.assign(end.pending.machine);
    state_.pending.software.assign(end.pending.software);
  }
  // Bytes that are not whole lines (a line longer than a block): kept until
  // they can be cut, at a line feed or after whole pieces of a line.
  void FeedPadded(std::string_view bytes) {
    carry_.append(bytes.data(), bytes.size());
    ReadCarry(false);
  }
  void Finish() { ReadCarry(true); }

  // What the lines do, as Step tells it.
  void Status(bool start, std::string_view text) {
    int64_t wall = 0;
    const bool has_wall = ServerClock(text, wall);
    target_.Status(start, has_wall, wall);
  }
  void Expire(int32_t id, int32_t time) { target_.Expire(id, time); }
  void Commit(const RequestFacts &request) {
    target_.Commit(request.id, request.time, request.start, request.clock, names_.Intern(request.user),
                   names_.Intern(request.machine), names_.Intern(request.software));
  }
  void Deny(const RequestFacts &request) {
    target_.Refuse(request.time, request.start, request.clock, names_.Intern(request.user),
                   names_.Intern(request.machine), names_.Intern(request.software));
  }

 private:
  void ReadCarry(bool at_end);

  NamePool &names_;
  Target &target_;
  StepState<std::string> state_;
  std::vector<uint32_t> numbers_;  // pool numbers of the block's names
  std::string carry_;
  // What the carried lines are cut with, kept from one cut to the next:
  // the parts of lines at every block's ends pass through here.
  std::string carry_padded_;
  MarkerIndex carry_index_;
  unixlog::ParsedBlock carry_lines_;
};

template <typename Target>
void FileReader<Target>::ReadCarry(bool at_end) {
  size_t cut = carry_.size();
  if (!at_end) {
    // The pieces of a line are counted from its start, so a cut after
    // whole pieces leaves the rest starting a piece of its own.
    const size_t feed = carry_.rfind('\n');
    cut = feed != std::string::npos ? feed + 1 : carry_.size() / unixlog::kPieceBytes * unixlog::kPieceBytes;
  }
  if (cut == 0) return;
  carry_padded_.assign(carry_, 0, cut);
  carry_padded_.append(kMarkerPadding, '\0');
  carry_index_.Build(carry_padded_.data(), cut);
  unixlog::LogReader::ParseLines(std::string_view(carry_padded_.data(), cut), carry_index_, carry_lines_);
  for (const unixlog::ParsedLine &line : carry_lines_.lines) Step(LineFacts(line), state_, *this);
  carry_.erase(0, cut);
}

// Reads the files' events into the history in time order: by the first
// time each holds (files without any go last, in the order given). A file
// that begins no earlier than the one before it ends goes on with its run.
void Join(std::vector<FileEvents> &files, History &history) {
  std::stable_sort(files.begin(), files.end(), [](const FileEvents &a, const FileEvents &b) {
    if (a.First() == 0 || b.First() == 0) return a.First() != 0 && b.First() == 0;
    return a.First() < b.First();
  });
  size_t events = 0;
  for (const FileEvents &file : files) events += file.Count();
  history.uses.reserve(events);
  HistoryBuilder builder(history);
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

bool ReadHistory(const std::vector<std::string> &paths, History &history, std::string &error,
                 std::vector<std::string> &notes) {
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
  auto read = [&](LogInput &log, auto &reader) {
    std::string reason;
    if (ReadStreamInParallel<std::remove_reference_t<decltype(reader)>, Block>(log.Stream(), reader, reason)) {
      reader.Finish();
      return true;
    }
    error = "cannot read " + log.Shown() + ": " + reason;
    return false;
  };
  if (logs.size() == 1) {
    // One log needs no ordering: its lines go straight into the history.
    history.uses.reserve(logengine::UsesRoomFor(logs.front().Size()));
    HistoryBuilder builder(history);
    FileReader<HistoryBuilder> reader(history.names, builder);
    builder.BeginFile(false);
    if (!read(logs.front(), reader)) return false;
    builder.EndFile(false);
    builder.Finish();
    return true;
  }
  std::vector<FileEvents> files(logs.size());
  for (size_t k = 0; k < logs.size(); ++k) {
    FileReader<FileEvents> reader(history.names, files[k]);
    if (!read(logs[k], reader)) return false;
  }
  Join(files, history);
  return true;
}

History HistoryOfTexts(const std::vector<std::string_view> &logs) {
  History history;
  std::vector<std::string_view> distinct;
  for (std::string_view log : logs) {
    if (std::find(distinct.begin(), distinct.end(), log) == distinct.end()) distinct.push_back(log);
  }
  std::vector<FileEvents> files(distinct.size());
  for (size_t k = 0; k < distinct.size(); ++k) {
    FileReader<FileEvents> reader(history.names, files[k]);
    reader.FeedPadded(distinct[k]);
    reader.Finish();
  }
  Join(files, history);
  return history;
}

}  // namespace kiv::summary
