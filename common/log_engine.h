// The reading engine of the server log, written once for both readings
// and for every view of what the log says. A reading is a small policy type
// that says only what differs between the managers: how a line is cut into
// pieces, how each kind of line cuts its fields, what the status text
// becomes, and whether a record's key holds its names. The engine does the
// rest: the line kinds in their order and the state kept from line to line,
// and the reading of slices and of whole blocks worked out ahead on other
// threads. What the lines do comes out as events (a start or shutdown line,
// an expiry, a commit, a refused request) to a consumer: the report's
// record book (RecordBook), the usage summary's history, or any other view,
// each reading the same events of the same state machine.
//
// A reading type R provides:
//   using Report                       its report, derived from RecordBook
//   kPieceBytes                        the longest piece of a line read at once
//   kDropsCarriageReturn               a "\r" before a line feed is not read
//   kEndsAtCtrlZ                       nothing from a Ctrl-Z on is read
//   kKeyedByNames                      records are keyed by id, user and machine
//   ParseLine(piece, markers, parsed)  the fields of a piece of a line
//   ApplyStatus(status, start, text)   a start or shutdown line's effect on the status text
//
// A consumer type C provides (LogEvent below says what each event holds):
//   NamePool &Names()                  the pool in which events number their names
//   void ExpectBytes(uint64_t bytes)   the log's length, when known ahead
//   void OnStatus(const LogEvent &)    a start or shutdown line
//   void OnExpire(const LogEvent &)    an expiry line
//   void OnCommit(const LogEvent &)    a request committed
//   void OnRefuse(const LogEvent &)    a request refused
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "large_allocator.h"
#include "log_chunks.h"
#include "log_file.h"
#include "log_markers.h"
#include "name_pool.h"
#include "padded_bytes.h"
#include "record_index.h"

namespace kiv::logengine {

// Ctrl-Z, at which a stream in text mode ends.
inline constexpr char kCtrlZ = '\x1a';

// A part of a piece, by offset and size.
struct LinePart {
  uint16_t offset = 0, size = 0;
};

// What one piece of a line says, cut out of it without regard to the
// reader's state, so that lines can be cut out ahead (on other threads)
// and read in order later. Kept small: many of these pass between threads.
struct ParsedLine {
  enum Field : uint8_t {
    kUser = 1 << 0,      // client line
    kMachine = 1 << 1,   // client line
    kId = 1 << 2,        // client line
    kTime = 1 << 3,      // client line
    kSoftware = 1 << 4,  // application line
    kStartup = 1 << 5,   // application line that starts a use
    kExpiry = 1 << 6,    // expiry line whose fields could be cut
    kClock = 1 << 7,     // application line whose "startup @ " is followed by the server's clock
  };
  const char *text = nullptr;  // the piece as the reading tests it
  uint8_t markers = 0;
  uint8_t fields = 0;
  LinePart first;            // status text of a start or shutdown line; user of a client or expiry line
  LinePart second;           // machine of a client or expiry line
  LinePart software;         // of an application line
  int32_t id = 0, time = 0;  // of a client or expiry line
  int32_t clock = 0;         // of an application line: the server's local time of day, in seconds
  // NameHash of first, second and software where they were cut, worked
  // out here so that the reader, which runs on one thread, need not.
  uint64_t first_hash = 0, second_hash = 0, software_hash = 0;

  bool Has(Field field) const { return (fields & field) != 0; }
  std::string_view Text(LinePart part) const { return std::string_view(text + part.offset, part.size); }
  // The part of this piece that `within` (a view into it) covers.
  LinePart PartOf(std::string_view within) const {
    return {static_cast<uint16_t>(within.data() - text), static_cast<uint16_t>(within.size())};
  }
};

// The server's local time of day ("HH:MM:SS", as our server writes it
// after "startup @ ") in seconds; -1 when the text does not begin so.
inline int32_t ClockOfDay(std::string_view text) {
  if (text.size() < 8 || text[2] != ':' || text[5] != ':') return -1;
  int32_t parts[3];
  for (int k = 0; k < 3; ++k) {
    const int high_at = 3 * k, low_at = high_at + 1;
    const char high = text[static_cast<std::size_t>(high_at)], low = text[static_cast<std::size_t>(low_at)];
    if (high < '0' || high > '9' || low < '0' || low > '9') return -1;
    parts[k] = (high - '0') * 10 + (low - '0');
  }
  if (parts[0] > 23 || parts[1] > 59 || parts[2] > 60) return -1;
  return parts[0] * 3600 + parts[1] * 60 + std::min(parts[2], 59);
}

// A request as it is committed, or an expiry's id, time and names; its
// texts wherever they are kept.
struct RequestView {
  int32_t id = 0;
  int32_t time = 0;
  int64_t start = 0;
  int32_t clock = -1;  // the server's time of day at its start, -1 when unknown
  std::string_view user, machine, software;
  uint64_t user_hash = NameHash({}), machine_hash = NameHash({}), software_hash = NameHash({});
};

// A name number that no pool gives: an expiry's names where the reading
// does not key records by them, or a name that no event has named yet.
inline constexpr uint32_t kNoName = UINT32_MAX;

// What one line does, as a consumer gets it. Names are numbers in the
// consumer's pool.
struct LogEvent {
  enum Kind : uint8_t {
    kStart,     // "Start at     :" line; `status` is the text after it as the reading cuts it
    kShutdown,  // "server shutdown @ " line, the same
    kExpire,    // `id` timed out at `time`; `user` and `machine` where the reading keys by them, else kNoName
    kCommit,    // the request committed: `id`, `time`, `start` and the three names
    kRefuse,    // a request for a license ("startup @") that reached its "waiting for request" unauthorized
  } kind = kStart;
  int32_t id = 0, time = 0;
  int32_t start = 0;   // commit and refusal: the pending start, 0 when none
  int32_t clock = -1;  // commit and refusal: the server's time of day at the start, -1 when unknown
  uint32_t user = kNoName, machine = kNoName, software = kNoName;
  std::string_view status;  // start and shutdown
};

// The reader's state from one line to the next. The pending request's
// texts are views into the lines they were cut from, so no line copies
// them; a reader keeps copies only of those that outlive its bytes.
struct ReadingState {
  RequestView pending;  // the request collected since the last "processing request" line
  bool in_request = false;
  bool authorized = false;
  bool asks_license = false;  // the pending request's application line holds "startup @"
  bool refused = false;       // and it was given as refused
};

namespace detail {

// The event of a committed or refused request; `number(text, hash)` gives
// a name's number.
template <typename Number>
LogEvent RequestEvent(LogEvent::Kind kind, const RequestView &request, Number &&number) {
  LogEvent event;
  event.kind = kind;
  event.id = request.id;
  event.time = request.time;
  event.start = static_cast<int32_t>(request.start);
  event.clock = request.clock;
  event.user = number(request.user, request.user_hash);
  event.machine = number(request.machine, request.machine_hash);
  event.software = number(request.software, request.software_hash);
  return event;
}

}  // namespace detail

// What a block of whole lines does, worked out ahead (on another thread).
// Its lines before the first "processing request" line depend on what came
// before and are read with the reader's state; from that line on, the
// state is the block's own, so what the rest does to the report is worked
// out here, in order, with the reader's state at the block's end.
struct ParsedBlock {
  // A LogEvent whose names are numbers in `names`: a commit's and a
  // refusal's three, an expiry's user and machine where records are keyed
  // by them (else kNoName).
  using Event = LogEvent;
  std::vector<ParsedLine> lines;
  size_t head = 0;  // lines[0, head) are read with the reader's state
  std::vector<Event> events;
  BlockNames names;            // of the events
  bool has_own_state = false;  // a "processing request" line was seen
  ReadingState state;          // at the block's end
  bool ends_text = false;      // the reading ends in this block (Ctrl-Z)
};

template <typename Reading, typename Consumer>
class LogEngine;

// The room to make ahead for the uses of a log of `bytes`, guessed from the
// fewest bytes a use takes in a log (its request and its end): growing by
// doubling would copy the uses and touch twice their memory. Room not used
// stays untouched, and so costs no memory.
inline size_t UsesRoomFor(uint64_t bytes) {
  constexpr uint64_t kBytesPerUse = 128;
  constexpr uint64_t kMostReserved = uint64_t{1} << 24;
  return static_cast<size_t>(std::min(bytes / kBytesPerUse, kMostReserved));
}

// The records of one reading in the order of their first commit, unique by
// their key, their names kept once, and the status text: the consumer of
// the reading's events that makes its usage report. A reading's report
// derives from it and adds the texts it shows.
template <typename Record, typename Reading>
class RecordBook {
 public:
  const LargeVector<Record> &Records() const { return records_; }
  bool Empty() const { return records_.empty(); }
  std::string_view Name(uint32_t number) const { return names_.Name(number); }
  // The status text as the reading made it.
  const std::string &StatusText() const { return status_; }

 protected:
  explicit RecordBook(std::string status) : status_(std::move(status)) {}

 private:
  template <typename, typename>
  friend class LogEngine;

  // A record's key: its id, and its user's and machine's numbers in the
  // pool where the reading keys records by them (equal numbers, equal texts).
  struct Key {
    int32_t id = 0;
    uint32_t user = 0, machine = 0;
  };

  static uint32_t HashOf(const Key &key) {
    if constexpr (Reading::kKeyedByNames) return KeyHash(key.id, key.user, key.machine);
    return IdHash(key.id);
  }
  // The position of the first record with `key`.
  bool Find(const Key &key, uint32_t &position) const {
    return index_.Find(
        HashOf(key),
        [&](uint32_t at) {
          const Record &record = records_[at];
          if (record.id != key.id) return false;
          if constexpr (Reading::kKeyedByNames) return record.user == key.user && record.machine == key.machine;
          return true;
        },
        position);
  }

  // The consumer's side, for the engine.
  NamePool &Names() { return names_; }
  // Makes room ahead for the records of a log of `bytes`, in the index too.
  void ExpectBytes(uint64_t bytes) {
    records_.reserve(UsesRoomFor(bytes));
    index_.Reserve(UsesRoomFor(bytes));
  }
  void OnStatus(const LogEvent &event) { Reading::ApplyStatus(status_, event.kind == LogEvent::kStart, event.status); }
  // A commit ends the record with its key, or makes a new one.
  void OnCommit(const LogEvent &event) {
    const Key key{event.id, event.user, event.machine};
    uint32_t position = 0;
    if (Find(key, position)) {
      records_[position].stop = event.time;
      return;
    }
    Record record;
    record.id = key.id;
    record.start = event.start;
    record.user = key.user;
    record.machine = key.machine;
    record.software = event.software;
    index_.Insert(HashOf(key), static_cast<uint32_t>(records_.size()));
    records_.push_back(record);
  }
  void OnExpire(const LogEvent &event) {
    uint32_t position = 0;
    if (Find({event.id, event.user, event.machine}, position)) records_[position].expire = event.time;
  }
  // A refused request makes no record.
  void OnRefuse(const LogEvent &) {}

  LargeVector<Record> records_;
  RecordIndex index_;
  NamePool names_;
  std::string status_;
};

// Reads log bytes as `Reading` says and hands what the lines do to
// `Consumer` (by default the reading's report): feed them in any slices (or
// as blocks of whole lines worked out ahead by ParseBlock, once the bytes
// fed before them end at the end of a line), then call Finish once.
template <typename Reading, typename Consumer = typename Reading::Report>
class LogEngine {
 public:
  LogEngine() = default;
  explicit LogEngine(Consumer consumer) : consumer_(std::move(consumer)) {}
  LogEngine(const LogEngine &) = delete;
  LogEngine &operator=(const LogEngine &) = delete;

  // Tells the reader how long the log is, when that is known ahead.
  void ExpectBytes(uint64_t bytes) { consumer_.ExpectBytes(bytes); }

  void Feed(std::string_view bytes) {
    slicer_.Slice(bytes, [this](const PaddedBytes &slice) { FeedPadded(slice); });
  }
  // The same without a copy.
  void FeedPadded(const PaddedBytes &bytes) {
    index_.Build(bytes);
    FeedIndexed(bytes, index_);
  }
  // Reads the log's last line (one without a line feed) and hands the
  // consumer back.
  Consumer Finish();

  // Cuts out the lines and works out what they do, for any consumer, with
  // `index` as the room for their marker index. Needs no reader: other
  // threads may do it. Only the lines before the first "processing
  // request" line are kept; from that line on, the state is the block's
  // own, so their events are made here.
  static void ParseBlock(const WholeLines &lines, MarkerIndex &index, ParsedBlock &block);
  // Reads a block worked out by ParseBlock, as Feed reads its bytes. What
  // was fed before must end at the end of a line.
  void ReadParsed(const ParsedBlock &block);

 private:
  // A piece of a line is final once this many bytes of the line are known
  // without a line feed: a carriage return that may come before the line
  // feed could still shorten the line.
  static constexpr size_t kHoldBytes = Reading::kPieceBytes + (Reading::kDropsCarriageReturn ? 1 : 0);

  static size_t TextEnd(std::string_view bytes);
  // Reads bytes whose marker index `index` is.
  void FeedIndexed(const PaddedBytes &bytes, MarkerIndex &index);
  // Calls `on_line(line)` for each piece that holds a marker of the lines
  // of `data` from `begin`, where a line or a piece of one begins (a
  // slice's first line may have its start carried), up to the last line feed
  // of the index before `size`, in order. Returns where the line after
  // them begins. `may_hold_zero` when the bytes may hold a zero byte.
  template <typename OnLine>
  static size_t CutLines(const char *data, size_t begin, size_t size, const MarkerIndex &index, bool may_hold_zero,
                         OnLine &&on_line);
  // The same for the line [begin, end) of `data` whose markers are
  // `markers`, or for a piece of a line (`markers` kSearch: it searches its
  // own).
  static constexpr int kSearch = -1;
  template <typename OnLine>
  static void CutPiece(const char *data, size_t begin, size_t end, int markers, bool may_hold_zero, OnLine &&on_line);
  static void Parse(std::string_view piece, uint8_t markers, ParsedLine &parsed);
  // Calls `piece(begin, end)` for the pieces of the line [begin, end) of
  // `data` (without its line feed); `has_feed` when a line feed ended it.
  template <typename OnPiece>
  static void ForEachPiece(const char *data, size_t begin, size_t end, bool has_feed, OnPiece &&piece);
  static size_t ZeroCut(const char *data, size_t begin, size_t end, bool may_hold_zero);

  // Hands what the reader's own lines do to the consumer, their names
  // numbered in its pool.
  struct ConsumerSink {
    Consumer &consumer;
    void ServerStatus(bool start, std::string_view text) {
      LogEvent event;
      event.kind = start ? LogEvent::kStart : LogEvent::kShutdown;
      event.status = text;
      consumer.OnStatus(event);
    }
    void Expire(const RequestView &expiry) {
      LogEvent event;
      event.kind = LogEvent::kExpire;
      event.id = expiry.id;
      event.time = expiry.time;
      if constexpr (Reading::kKeyedByNames) {
        // A name not in the pool is no record's: the expiry finds none.
        const NamePool &names = consumer.Names();
        if (!names.Find(expiry.user, expiry.user_hash, event.user)) event.user = kNoName;
        if (!names.Find(expiry.machine, expiry.machine_hash, event.machine)) event.machine = kNoName;
      }
      consumer.OnExpire(event);
    }
    LogEvent Request(LogEvent::Kind kind, const RequestView &request) {
      NamePool &names = consumer.Names();
      return detail::RequestEvent(kind, request,
                                  [&](std::string_view text, uint64_t hash) { return names.Intern(text, hash); });
    }
    void Commit(const RequestView &request) { consumer.OnCommit(Request(LogEvent::kCommit, request)); }
    void Refuse(const RequestView &request) { consumer.OnRefuse(Request(LogEvent::kRefuse, request)); }
  };

  void ReadPiece(std::string_view text, uint8_t markers);
  void ReadLine(const ParsedLine &line);
  // Copies the pending request's texts that are views into bytes the
  // reader was given (or its carry) to texts of its own, before those bytes
  // go: at the end of each call that reads lines, once for all its lines.
  void KeepPendingTexts() {
    Keep(state_.pending.user, kept_user_);
    Keep(state_.pending.machine, kept_machine_);
    Keep(state_.pending.software, kept_software_);
  }
  static void Keep(std::string_view &text, std::string &kept) {
    if (text.empty() || text.data() == kept.data()) return;
    kept.assign(text.data(), text.size());
    text = kept;
  }

  Consumer consumer_;
  ReadingState state_;
  std::string kept_user_, kept_machine_, kept_software_;  // what KeepPendingTexts copied
  bool text_ended_ = false;
  // The start of a line cut by the end of a slice, shorter than kHoldBytes.
  char carry_[kHoldBytes] = {};
  size_t carry_size_ = 0;
  PaddedSlicer slicer_;  // padded copies of what Feed is given
  MarkerIndex index_;
  std::vector<uint32_t> numbers_;  // pool numbers of a block's names
};

namespace detail {

// One line of the reading: the first kind of the line that applies, as
// its markers and the state decide; `sink` takes what the line does.
template <typename Sink>
inline __attribute__((always_inline)) void Step(const ParsedLine &line, ReadingState &state, Sink &sink) {
  const uint8_t markers = line.markers;
  if (markers == 0) return;
  RequestView &pending = state.pending;
  if (markers & (kMarkStart | kMarkShutdown)) {
    sink.ServerStatus((markers & kMarkStart) != 0, line.Text(line.first));
  } else if (markers & kMarkAuthorized) {
    state.authorized = true;
  } else if (markers & kMarkRequest) {
    state.in_request = true;
    state.authorized = state.asks_license = state.refused = false;
    pending.id = pending.time = 0;
    pending.start = 0;
    pending.clock = -1;
    pending.user = pending.machine = pending.software = {};
    pending.user_hash = pending.machine_hash = pending.software_hash = NameHash({});
  } else if (markers & kMarkExpired) {
    if (line.Has(ParsedLine::kExpiry) && line.id >= 1) {
      RequestView expiry;
      expiry.id = line.id;
      expiry.time = line.time;
      expiry.user = line.Text(line.first);
      expiry.machine = line.Text(line.second);
      expiry.user_hash = line.first_hash;
      expiry.machine_hash = line.second_hash;
      sink.Expire(expiry);
    }
  } else if ((markers & kMarkWaiting) && state.in_request && state.authorized) {
    state.in_request = false;
    sink.Commit(pending);
  } else {
    // A "waiting for request" that commits nothing ends a request that was
    // refused, once; the line still goes on to the client and application
    // tests, as the reading says.
    if ((markers & kMarkWaiting) && state.in_request && state.asks_license && !state.refused) {
      state.refused = true;
      sink.Refuse(pending);
    }
    if ((markers & kMarkClient) && state.in_request) {
      // Each field cut overwrites its pending field; the others keep theirs.
      if (line.Has(ParsedLine::kUser)) {
        pending.user = line.Text(line.first);
        pending.user_hash = line.first_hash;
      }
      if (line.Has(ParsedLine::kMachine)) {
        pending.machine = line.Text(line.second);
        pending.machine_hash = line.second_hash;
      }
      if (line.Has(ParsedLine::kId)) pending.id = line.id;
      if (line.Has(ParsedLine::kTime)) pending.time = line.time;
    } else if ((markers & kMarkApp) && state.in_request) {
      if (!line.Has(ParsedLine::kSoftware)) return;
      pending.software = line.Text(line.software);
      pending.software_hash = line.software_hash;
      if (line.Has(ParsedLine::kStartup)) {
        pending.start = pending.time;
        pending.clock = line.Has(ParsedLine::kClock) ? line.clock : -1;
        state.asks_license = true;
      }
    }
  }
}

// Keeps what a block's lines do, for the reader to apply in order, with
// the names they use numbered in the block.
struct EventSink {
  ParsedBlock &block;
  bool expiries_named;  // records are keyed by names, so expiries need theirs
  void ServerStatus(bool start, std::string_view text) {
    LogEvent event;
    event.kind = start ? LogEvent::kStart : LogEvent::kShutdown;
    event.status = text;
    block.events.push_back(event);
  }
  void Expire(const RequestView &expiry) {
    LogEvent event;
    event.kind = LogEvent::kExpire;
    event.id = expiry.id;
    event.time = expiry.time;
    if (expiries_named) {
      event.user = block.names.Add(expiry.user, expiry.user_hash);
      event.machine = block.names.Add(expiry.machine, expiry.machine_hash);
    }
    block.events.push_back(event);
  }
  void Request(LogEvent::Kind kind, const RequestView &request) {
    block.events.push_back(RequestEvent(
        kind, request, [this](std::string_view text, uint64_t hash) { return block.names.Add(text, hash); }));
  }
  void Commit(const RequestView &request) { Request(LogEvent::kCommit, request); }
  void Refuse(const RequestView &request) { Request(LogEvent::kRefuse, request); }
};

inline bool IsRequestLine(const ParsedLine &line) {
  return (line.markers & kMarkRequest) && !(line.markers & (kMarkStart | kMarkShutdown | kMarkAuthorized));
}

}  // namespace detail

template <typename Reading, typename Consumer>
size_t LogEngine<Reading, Consumer>::TextEnd(std::string_view bytes) {
  if constexpr (Reading::kEndsAtCtrlZ) {
    if (!bytes.empty()) {
      if (const void *end = std::memchr(bytes.data(), kCtrlZ, bytes.size())) {
        return static_cast<size_t>(static_cast<const char *>(end) - bytes.data());
      }
    }
  }
  return bytes.size();
}

template <typename Reading, typename Consumer>
void LogEngine<Reading, Consumer>::Parse(std::string_view piece, uint8_t markers, ParsedLine &parsed) {
  parsed.markers = markers;
  // Most lines of a log are of kinds that take no fields ("Authorized",
  // "processing request", "waiting for request"): they are not cut.
  const bool takes_fields =
      (markers & (kMarkStart | kMarkShutdown)) != 0 ||
      ((markers & (kMarkAuthorized | kMarkRequest)) == 0 && (markers & (kMarkExpired | kMarkClient | kMarkApp)) != 0);
  if (!takes_fields) return;
  Reading::ParseLine(piece, markers, parsed);
  if (parsed.fields & (ParsedLine::kUser | ParsedLine::kExpiry)) {
    parsed.first_hash = NameHash(parsed.Text(parsed.first));
  }
  if (parsed.fields & (ParsedLine::kMachine | ParsedLine::kExpiry)) {
    parsed.second_hash = NameHash(parsed.Text(parsed.second));
  }
  if (parsed.fields & ParsedLine::kSoftware) parsed.software_hash = NameHash(parsed.Text(parsed.software));
}

// Pieces of kPieceBytes from the line's start; the last may be shorter,
// and an empty line has none (a piece without text does nothing).
template <typename Reading, typename Consumer>
template <typename OnPiece>
void LogEngine<Reading, Consumer>::ForEachPiece(const char *data, size_t begin, size_t end, bool has_feed,
                                                OnPiece &&piece) {
  if (Reading::kDropsCarriageReturn && has_feed && end > begin && data[end - 1] == '\r') --end;
  for (size_t at = begin; at < end; at += Reading::kPieceBytes) piece(at, std::min(end, at + Reading::kPieceBytes));
}

// A zero byte ends a piece's text.
template <typename Reading, typename Consumer>
size_t LogEngine<Reading, Consumer>::ZeroCut(const char *data, size_t begin, size_t end, bool may_hold_zero) {
  if (may_hold_zero) {
    if (const void *zero = std::memchr(data + begin, '\0', end - begin)) {
      return static_cast<size_t>(static_cast<const char *>(zero) - data);
    }
  }
  return end;
}

template <typename Reading, typename Consumer>
void LogEngine<Reading, Consumer>::ReadPiece(std::string_view text, uint8_t markers) {
  ParsedLine line;
  Parse(text, markers, line);
  ReadLine(line);
}

template <typename Reading, typename Consumer>
inline __attribute__((always_inline)) void LogEngine<Reading, Consumer>::ReadLine(const ParsedLine &line) {
  ConsumerSink sink{consumer_};
  detail::Step(line, state_, sink);
}

template <typename Reading, typename Consumer>
void LogEngine<Reading, Consumer>::FeedIndexed(const PaddedBytes &padded, MarkerIndex &index) {
  assert(index.IsOf(padded));
  if (text_ended_) return;
  const std::string_view bytes = padded.View();
  const size_t size = TextEnd(bytes);
  text_ended_ = size < bytes.size();
  const char *const data = bytes.data();
  const bool may_hold_zero = size > 0 && std::memchr(data, '\0', size) != nullptr;
  // Pieces from the carry, whose texts are kept before it changes.
  auto carried_piece = [this](size_t begin, size_t end) {
    const size_t cut = ZeroCut(carry_, begin, end, true);
    const std::string_view text(carry_ + begin, cut - begin);
    ReadPiece(text, FindMarkers(text));
    KeepPendingTexts();
  };
  size_t at = 0;
  // The line begun in an earlier slice: its final pieces, and the line
  // once its line feed comes.
  while (carry_size_ > 0 && at < size) {
    const size_t look = std::min(size - at, kHoldBytes - carry_size_);
    const void *feed = std::memchr(data + at, '\n', look);
    const size_t take = feed != nullptr ? static_cast<size_t>(static_cast<const char *>(feed) - (data + at)) : look;
    std::memcpy(carry_ + carry_size_, data + at, take);
    carry_size_ += take;
    at += take;
    if (feed != nullptr) {
      ForEachPiece(carry_, 0, carry_size_, true, carried_piece);
      carry_size_ = 0;
      ++at;
    } else if (carry_size_ == kHoldBytes) {
      carried_piece(0, Reading::kPieceBytes);
      carry_size_ -= Reading::kPieceBytes;
      std::memmove(carry_, carry_ + Reading::kPieceBytes, carry_size_);
    }
  }
  if (carry_size_ > 0) return;
  auto read_line = [this](const ParsedLine &line) { ReadLine(line); };
  at = CutLines(data, at, size, index, may_hold_zero, read_line);
  // The rest has no line feed: the pieces that are final already, and the
  // start of the line carried to the next slice.
  for (; size - at >= kHoldBytes; at += Reading::kPieceBytes) {
    CutPiece(data, at, at + Reading::kPieceBytes, kSearch, may_hold_zero, read_line);
  }
  KeepPendingTexts();
  carry_size_ = size - at;
  if (carry_size_ > 0) std::memcpy(carry_, data + at, carry_size_);
}

template <typename Reading, typename Consumer>
Consumer LogEngine<Reading, Consumer>::Finish() {
  // The last line of the log, without a line feed.
  ForEachPiece(carry_, 0, carry_size_, false, [this](size_t begin, size_t end) {
    const size_t cut = ZeroCut(carry_, begin, end, true);
    const std::string_view text(carry_ + begin, cut - begin);
    ReadPiece(text, FindMarkers(text));
  });
  carry_size_ = 0;
  state_ = ReadingState();
  text_ended_ = false;
  return std::move(consumer_);
}

template <typename Reading, typename Consumer>
template <typename OnLine>
inline __attribute__((always_inline)) void LogEngine<Reading, Consumer>::CutPiece(const char *data, size_t begin,
                                                                                  size_t end, int markers,
                                                                                  bool may_hold_zero,
                                                                                  OnLine &&on_line) {
  const size_t cut = ZeroCut(data, begin, end, may_hold_zero);
  const std::string_view text(data + begin, cut - begin);
  if (markers == kSearch || cut < end) markers = FindMarkers(text);
  if (markers == 0) return;
  ParsedLine line;
  Parse(text, static_cast<uint8_t>(markers), line);
  on_line(line);
}

template <typename Reading, typename Consumer>
template <typename OnLine>
size_t LogEngine<Reading, Consumer>::CutLines(const char *data, size_t begin, size_t size, const MarkerIndex &index,
                                              bool may_hold_zero, OnLine &&on_line) {
  auto cut_piece = [&](size_t piece_begin, size_t piece_end) {
    CutPiece(data, piece_begin, piece_end, kSearch, may_hold_zero, on_line);
  };
  const uint32_t *const feeds = index.LineFeeds();
  const size_t feed_count = index.LineFeedCount();
  size_t k = 0;
  while (k < feed_count && feeds[k] < begin) ++k;
  // The rest of a line whose start came in an earlier slice: the index
  // counts the markers from where the slice begins, so its pieces search
  // their own.
  if (k < feed_count && feeds[k] < size && begin != (k == 0 ? 0 : feeds[k - 1] + 1)) {
    ForEachPiece(data, begin, feeds[k], true, cut_piece);
    begin = feeds[k] + 1;
    ++k;
  }
  for (; k < feed_count && feeds[k] < size; ++k) {
    // Nearly every line is one piece, whose markers the index knows: taken
    // here, without the pieces' loop. A marker holds no carriage return.
    if (feeds[k] - begin <= Reading::kPieceBytes) {
      size_t end = feeds[k];
      if (Reading::kDropsCarriageReturn && end > begin && data[end - 1] == '\r') --end;
      if (end > begin) CutPiece(data, begin, end, index.LineMarkers(k), may_hold_zero, on_line);
    } else {
      ForEachPiece(data, begin, feeds[k], true, cut_piece);
    }
    begin = feeds[k] + 1;
  }
  return begin;
}

template <typename Reading, typename Consumer>
void LogEngine<Reading, Consumer>::ParseBlock(const WholeLines &lines, MarkerIndex &index, ParsedBlock &block) {
  index.Build(lines.Bytes());
  const std::string_view bytes = lines.Bytes().View();
  const size_t size = TextEnd(bytes);
  const char *const data = bytes.data();
  const bool may_hold_zero = size > 0 && std::memchr(data, '\0', size) != nullptr;
  block.lines.clear();
  block.events.clear();
  block.names.Clear();
  detail::EventSink sink{block, Reading::kKeyedByNames};
  // The state lives in locals while the lines are cut, out of the block's
  // memory that the events are written to.
  ReadingState state;
  bool own_state = false;
  auto take = [&](const ParsedLine &line) {
    if (!own_state) {
      if (!detail::IsRequestLine(line)) {
        block.lines.push_back(line);
        return;
      }
      own_state = true;
    }
    detail::Step(line, state, sink);
  };
  const size_t rest = CutLines(data, 0, size, index, may_hold_zero, take);
  // The last line of the log, without a line feed.
  ForEachPiece(data, rest, size, false,
               [&](size_t begin, size_t end) { CutPiece(data, begin, end, kSearch, may_hold_zero, take); });
  block.ends_text = size < bytes.size();
  block.head = block.lines.size();
  block.has_own_state = own_state;
  block.state = state;
}

template <typename Reading, typename Consumer>
void LogEngine<Reading, Consumer>::ReadParsed(const ParsedBlock &block) {
  if (text_ended_) return;
  assert(carry_size_ == 0);
  text_ended_ = block.ends_text;
  for (size_t i = 0; i < block.head; ++i) ReadLine(block.lines[i]);
  NamePool &names = consumer_.Names();
  numbers_.clear();
  for (uint32_t name = 0; name < block.names.Count(); ++name) {
    numbers_.push_back(names.Intern(block.names.Text(name), block.names.Hash(name)));
  }
  for (LogEvent event : block.events) {
    switch (event.kind) {
      case LogEvent::kStart:
      case LogEvent::kShutdown:
        consumer_.OnStatus(event);
        break;
      case LogEvent::kExpire:
        // An expiry's names are numbered only where the reading keys by
        // them; elsewhere they are kNoName already.
        if constexpr (Reading::kKeyedByNames) {
          event.user = numbers_[event.user];
          event.machine = numbers_[event.machine];
        }
        consumer_.OnExpire(event);
        break;
      case LogEvent::kCommit:
      case LogEvent::kRefuse:
        event.user = numbers_[event.user];
        event.machine = numbers_[event.machine];
        event.software = numbers_[event.software];
        if (event.kind == LogEvent::kCommit) {
          consumer_.OnCommit(event);
        } else {
          consumer_.OnRefuse(event);
        }
        break;
    }
  }
  if (block.has_own_state) state_ = block.state;
  KeepPendingTexts();
}

// The report of a log held in memory.
template <typename Reading>
typename Reading::Report ReadText(std::string_view bytes) {
  LogEngine<Reading> reader;
  reader.Feed(bytes);
  return reader.Finish();
}

// Reads the log file at `path`. Returns false, with the system's reason in
// `error`, when it cannot be opened or read; `report` is then untouched.
template <typename Reading>
bool ReadFile(const std::string &path, typename Reading::Report &report, std::string &error) {
  LogEngine<Reading> reader;
  if (!ReadFileBlocks(
          path, [&](uint64_t bytes) { reader.ExpectBytes(bytes); },
          [&](const PaddedBytes &block) { reader.FeedPadded(block); }, error))
    return false;
  report = reader.Finish();
  return true;
}

}  // namespace kiv::logengine
