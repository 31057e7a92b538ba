#include "summary_history.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <ctime>

#include "log_engine.h"
#include "log_input.h"
#include "log_markers.h"
#include "parallel_report.h"
#include "record_index.h"
#include "unix_log.h"

namespace kiv::summary {
namespace {

// What one log file says, in the order of its lines.
struct Event {
  enum Kind : uint8_t { kCommit, kExpire, kStart, kShutdown } kind;
  int32_t id = 0;
  int32_t time = 0;  // start, shutdown: the server's time, 0 when unknown
  int32_t start = 0;
  uint32_t user = 0, machine = 0, software = 0;
};

struct FileEvents {
  std::vector<Event> events;
  std::vector<Denial> denials;
  int64_t first = 0;  // the first time of the file that is known, 0 when none
};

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
        software(line.Text(line.software)) {}
};

// A request's fields as it is committed or refused, its texts wherever
// they are kept.
struct RequestFacts {
  int32_t id = 0, time = 0, start = 0;
  std::string_view user, machine, software;
};

// The request collected since the last "processing request" line, its
// texts copied (the reader, whose state outlives a block) or as views into
// a block (a block worked out ahead). Names are cut to the reading's bounds.
template <typename Text>
struct Pending {
  int32_t id = 0, time = 0, start = 0;
  Text user, machine, software;

  void Clear() {
    id = time = start = 0;
    user = machine = software = Text();
  }
  void SetUser(std::string_view text) { user = Text(text.substr(0, unixlog::kNameBytes)); }
  void SetMachine(std::string_view text) { machine = Text(text.substr(0, unixlog::kNameBytes)); }
  void SetSoftware(std::string_view text) { software = Text(text.substr(0, unixlog::kSoftwareBytes)); }
  RequestFacts Facts() const { return {id, time, start, user, machine, software}; }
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
    int32_t id = 0, time = 0, start = 0;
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
    event.user = block.names.Add(request.user);
    event.machine = block.names.Add(request.machine);
    event.software = block.names.Add(request.software);
    block.events.push_back(event);
  }
};

int32_t ServerTime32(std::string_view text) {
  const int64_t time = ServerTime(text);
  return time > 0 && time <= INT32_MAX ? static_cast<int32_t>(time) : 0;
}

// Makes the history of the files' events, given file by file in time order.
class HistoryBuilder {
 public:
  explicit HistoryBuilder(History &history) : history_(history) {}

  void Add(const FileEvents &file) {
    for (const Event &event : file.events) Apply(event);
    for (const Denial &denial : file.denials) AddDenial(denial);
  }
  void AddDenial(const Denial &denial) {
    Note(denial.time);
    history_.denials.push_back(denial);
  }
  void Finish() {
    std::stable_sort(history_.denials.begin(), history_.denials.end(),
                     [](const Denial &a, const Denial &b) { return a.time < b.time; });
  }

  void Apply(const Event &event) {
    switch (event.kind) {
      case Event::kStart:
      case Event::kShutdown:
        Note(event.time);
        EndRun(event.time);
        if (event.kind == Event::kStart) {
          run_ = RecordIndex();
          ids_.clear();
          run_first_ = static_cast<uint32_t>(history_.uses.size());
        }
        break;
      case Event::kExpire: {
        Note(event.time);
        uint32_t position = 0;
        if (FindInRun(event.id, position)) history_.uses[position].expire = event.time;
        break;
      }
      case Event::kCommit: {
        Note(event.time);
        uint32_t position = 0;
        if (FindInRun(event.id, position)) {
          history_.uses[position].stop = event.time;
          break;
        }
        Use use;
        use.start = event.start;
        use.seen = event.time;
        use.user = event.user;
        use.machine = event.machine;
        use.software = event.software;
        const uint32_t at = static_cast<uint32_t>(history_.uses.size());
        run_.Insert(IdHash(event.id), at);
        ids_.push_back(event.id);
        history_.uses.push_back(use);
        break;
      }
    }
  }

 private:
  void Note(int64_t time) {
    if (time <= 0) return;
    if (history_.first == 0 || time < history_.first) history_.first = time;
    if (time > history_.last) history_.last = time;
  }
  bool FindInRun(int32_t id, uint32_t &position) const {
    return run_.Find(
        IdHash(id), [&](uint32_t at) { return ids_[at - run_first_] == id; }, position);
  }
  // The server ended (or started again): the uses still open end now.
  void EndRun(int32_t time) {
    if (time <= 0) time = static_cast<int32_t>(history_.last);  // the latest of the logs' 32-bit times
    for (size_t i = open_from_; i < history_.uses.size(); ++i) {
      Use &use = history_.uses[i];
      if (use.stop <= 0 && use.expire <= 0 && !use.closed_by_server) {
        use.closed_by_server = true;
        use.closed = time;
      }
    }
    open_from_ = history_.uses.size();
  }
  History &history_;
  RecordIndex run_;           // the current run's uses by id
  std::vector<int32_t> ids_;  // the ids of the run's uses, from run_first_ on
  uint32_t run_first_ = 0;
  size_t open_from_ = 0;  // uses before this one were looked at by EndRun
};

// Reads one log file as the Unix manager reads it, line by line, and keeps
// what each line does. Names go to the history's pool as they come.
class FileReader {
 public:
  // With `direct`, what the lines do goes straight into its history (a
  // single log needs no ordering); else it is kept for Finish.
  explicit FileReader(NamePool &names, HistoryBuilder *direct = nullptr) : names_(names), direct_(direct) {}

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
          Expire(event.id, event.time);
          break;
        case Block::Event::kCommit:
          AddCommit(event.id, event.time, event.start, numbers_[event.user], numbers_[event.machine],
                    numbers_[event.software]);
          break;
        case Block::Event::kDeny:
          AddDenial(event.time, numbers_[event.user], numbers_[event.machine], numbers_[event.software]);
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
  FileEvents Finish() {
    ReadCarry(true);
    return std::move(file_);
  }

  // What the lines do, as Step tells it.
  void Status(bool start, std::string_view text) {
    Event event{start ? Event::kStart : Event::kShutdown};
    event.time = ServerTime32(text);
    Add(event);
  }
  void Expire(int32_t id, int32_t time) {
    Event event{Event::kExpire};
    event.id = id;
    event.time = time;
    Add(event);
  }
  void Commit(const RequestFacts &request) {
    AddCommit(request.id, request.time, request.start, names_.Intern(request.user), names_.Intern(request.machine),
              names_.Intern(request.software));
  }
  void Deny(const RequestFacts &request) {
    AddDenial(request.time, names_.Intern(request.user), names_.Intern(request.machine),
              names_.Intern(request.software));
  }

 private:
  void ReadCarry(bool at_end);
  void AddCommit(int32_t id, int32_t time, int32_t start, uint32_t user, uint32_t machine, uint32_t software) {
    Event event{Event::kCommit};
    event.id = id;
    event.time = time;
    event.start = start;
    event.user = user;
    event.machine = machine;
    event.software = software;
    Add(event);
  }
  void AddDenial(int32_t time, uint32_t user, uint32_t machine, uint32_t software) {
    Denial denial;
    denial.time = time;
    denial.user = user;
    denial.machine = machine;
    denial.software = software;
    if (direct_ != nullptr) return direct_->AddDenial(denial);
    if (file_.first == 0 && denial.time > 0) file_.first = denial.time;
    file_.denials.push_back(denial);
  }
  void Add(const Event &event) {
    if (direct_ != nullptr) return direct_->Apply(event);
    if (file_.first == 0 && event.time > 0) file_.first = event.time;
    file_.events.push_back(event);
  }

  NamePool &names_;
  HistoryBuilder *direct_;
  FileEvents file_;
  StepState<std::string> state_;
  std::vector<uint32_t> numbers_;  // pool numbers of the block's names
  std::string carry_;
  // What the carried lines are cut with, kept from one cut to the next:
  // the parts of lines at every block's ends pass through here.
  std::string carry_padded_;
  MarkerIndex carry_index_;
  unixlog::ParsedBlock carry_lines_;
};

void FileReader::ReadCarry(bool at_end) {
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

void Join(std::vector<FileEvents> &files, History &history) {
  std::stable_sort(files.begin(), files.end(), [](const FileEvents &a, const FileEvents &b) {
    // Files without any time go last, in the order given.
    if (a.first == 0 || b.first == 0) return a.first != 0 && b.first == 0;
    return a.first < b.first;
  });
  size_t events = 0;
  for (const FileEvents &file : files) events += file.events.size();
  history.uses.reserve(events);
  HistoryBuilder builder(history);
  for (const FileEvents &file : files) builder.Add(file);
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
  if (use.closed_by_server) {
    end = use.closed;
    return UseEnd::kServerEnded;
  }
  end = last;
  return UseEnd::kOpenAtEnd;
}

int64_t ServerTime(std::string_view text) {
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
    if (day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 || year < 1970) return 0;
    tm.tm_year = year - 1900;
    tm.tm_mon = month;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    const std::time_t time = std::mktime(&tm);
    return time > 0 ? static_cast<int64_t>(time) : 0;
  }
  return 0;
}

bool ReadHistory(const std::vector<std::string> &paths, History &history, std::string &error) {
  std::vector<FileEvents> files;
  HistoryBuilder direct(history);
  for (const std::string &path : paths) {
    FileReader reader(history.names, paths.size() == 1 ? &direct : nullptr);
    LogInput log;
    std::string reason;
    bool read = log.Open(path, reason);
    if (read && paths.size() == 1) history.uses.reserve(logengine::UsesRoomFor(log.Size()));
    if (read) read = ReadStreamInParallel<FileReader, Block>(log.Stream(), reader, reason);
    if (!read) {
      error = "cannot read " + log.Shown() + ": " + reason;
      return false;
    }
    files.push_back(reader.Finish());
  }
  if (paths.size() == 1) {
    direct.Finish();
  } else {
    Join(files, history);
  }
  return true;
}

History HistoryOfTexts(const std::vector<std::string_view> &logs) {
  History history;
  std::vector<FileEvents> files;
  for (std::string_view log : logs) {
    FileReader reader(history.names);
    reader.FeedPadded(log);
    files.push_back(reader.Finish());
  }
  Join(files, history);
  return history;
}

}  // namespace kiv::summary
