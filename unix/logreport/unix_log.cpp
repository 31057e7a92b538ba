#include "unix_log.h"

#include <cstring>

#include "log_chunks.h"
#include "log_file.h"

namespace kiv::unixlog {
namespace {

constexpr std::string_view kOn = " on ";
constexpr std::string_view kRequesting = " requesting [";
constexpr std::string_view kStartup = "startup @ ";

std::string_view Cut(std::string_view text, size_t bytes) { return text.substr(0, bytes); }

int32_t Number(std::string_view text) { return LogNumber(Cut(text, kNumberBytes)); }

// Splits bracket text at its first "--" into id and time.
bool SplitBracket(std::string_view bracket, int32_t &id, int32_t &time) {
  const size_t dashes = FindText(bracket, "--");
  if (dashes == std::string_view::npos) return false;
  id = Number(bracket.substr(0, dashes));
  time = Number(bracket.substr(dashes + 2));
  return true;
}

// The text of a piece as fgets leaves it: it ends at a zero byte, or before
// the line feed that ends the piece.
size_t TextSize(const char *piece, size_t size, bool may_hold_zero) {
  if (may_hold_zero) {
    if (const void *zero = std::memchr(piece, '\0', size)) return static_cast<size_t>(static_cast<const char *>(zero) - piece);
  }
  return size > 0 && piece[size - 1] == '\n' ? size - 1 : size;
}

// Cuts `size` bytes from a line start into pieces as fgets with a 256-byte
// buffer does (up to 255 bytes, or fewer through a line feed) and calls
// `piece` with each piece's text and its markers. Stops before a last part
// that has no line feed and is shorter than a piece; returns its offset.
template <typename OnPiece>
size_t ForEachPiece(const char *data, size_t size, MarkerIndex &index, bool may_hold_zero, size_t at,
                    OnPiece &&piece) {
  const uint32_t *const feeds = index.LineFeeds();
  const size_t feed_count = index.LineFeedCount();
  size_t next_feed = 0;
  while (at < size) {
    while (next_feed < feed_count && feeds[next_feed] < at) ++next_feed;
    size_t take;
    if (next_feed < feed_count && feeds[next_feed] - at < kPieceBytes) {
      take = feeds[next_feed] - at + 1;
    } else if (size - at >= kPieceBytes) {
      take = kPieceBytes;
    } else {
      return at;
    }
    const size_t text = TextSize(data + at, take, may_hold_zero);
    piece(std::string_view(data + at, text), index.MarkersIn(at, at + text));
    at += take;
  }
  return at;
}

}  // namespace

void UsageReport::Commit(const RequestView &request) {
  const uint32_t hash = IdHash(request.id);
  uint32_t position = 0;
  if (index_by_id_.Find(hash, [&](uint32_t at) { return records_[at].id == request.id; }, position)) {
    records_[position].stop = request.time;
    return;
  }
  UsageRecord record;
  record.id = request.id;
  record.start = request.start;
  record.user = names_.Intern(request.user);
  record.machine = names_.Intern(request.machine);
  record.software = names_.Intern(request.software);
  index_by_id_.Insert(hash, static_cast<uint32_t>(records_.size()));
  records_.push_back(record);
}

void UsageReport::Expire(int32_t id, int32_t time) {
  uint32_t position = 0;
  if (index_by_id_.Find(IdHash(id), [&](uint32_t at) { return records_[at].id == id; },
                        position)) {
    records_[position].expire = time;
  }
}

void UsageReport::AppendRow(std::string &out, const UsageRecord &record, LocalTimeFormatter &clock) const {
  // Names fill at most 63 + 63 + 255 bytes; times and duration are short.
  char row[kNameBytes * 2 + kSoftwareBytes + 128];
  char *end = row;
  auto put = [&end](std::string_view text) {
    std::memcpy(end, text.data(), text.size());
    end += text.size();
  };
  put(Name(record.user));
  put("   ");
  put(Name(record.machine));
  put("   ");
  put(Name(record.software));
  put("   ");
  if (record.start > 0) {
    end = clock.Write(end, record.start);
  } else {
    put("unknown");
  }
  if (record.stop > 0 || record.expire > 0) {
    put("   ");
    end = clock.Write(end, record.stop > 0 ? record.stop : record.expire);
    if (record.stop <= 0) put("[Time-out]");
  }
  if (record.stop >= record.start || record.expire >= record.start) {
    put("   ");
    end = WriteDuration(end, Span32(record.stop > 0 ? record.stop : record.expire, record.start));
  }
  const size_t size = static_cast<size_t>(end - row);
  out.append(row, size < kRowBytes ? size : kRowBytes);
}

std::string UsageReport::RowText(const UsageRecord &record) const {
  LocalTimeFormatter clock;
  std::string row;
  AppendRow(row, record, clock);
  return row;
}

void UsageReport::ForEachRow(const std::function<void(std::string_view)> &sink) const {
  LocalTimeFormatter clock;
  std::string row;
  for (const UsageRecord &record : records_) {
    row.clear();
    AppendRow(row, record, clock);
    sink(row);
  }
}

bool UsageReport::WriteRows(std::FILE *out) const {
  LocalTimeFormatter clock;
  return WriteInChunks(out, records_, [&](std::string &buffer, const UsageRecord &record) {
    AppendRow(buffer, record, clock);
    buffer.push_back('\n');
  });
}

void LogReader::Feed(std::string_view bytes) {
  slicer_.Slice(bytes, [this](std::string_view slice) { FeedPadded(slice); });
}

// Cuts the bytes as fgets with a 256-byte buffer does: up to 255 bytes, or
// fewer through a line feed.
void LogReader::FeedPadded(std::string_view bytes) {
  index_.Build(bytes.data(), bytes.size());
  FeedIndexed(bytes, index_);
}

void LogReader::FeedIndexed(std::string_view bytes, MarkerIndex &index) {
  const char *data = bytes.data();
  const size_t size = bytes.size();
  const bool may_hold_zero = std::memchr(data, '\0', size) != nullptr;
  size_t at = 0;
  if (carry_size_ > 0) {
    const size_t room = kPieceBytes - carry_size_;
    const size_t look = size < room ? size : room;
    const void *feed = std::memchr(data, '\n', look);
    at = feed != nullptr ? static_cast<size_t>(static_cast<const char *>(feed) - data) + 1 : look;
    std::memcpy(carry_ + carry_size_, data, at);
    carry_size_ += at;
    if (feed == nullptr && carry_size_ < kPieceBytes) return;
    const std::string_view text(carry_, TextSize(carry_, carry_size_, true));
    carry_size_ = 0;
    ParsedLine line;
    ParseLine(text, FindMarkers(text), line);
    ReadLine(line);
  }
  at = ForEachPiece(data, size, index, may_hold_zero, at, [this](std::string_view text, uint8_t markers) {
    ParsedLine line;
    ParseLine(text, markers, line);
    ReadLine(line);
  });
  carry_size_ = size - at;
  std::memcpy(carry_, data + at, carry_size_);
}

void LogReader::ParseLines(std::string_view bytes, MarkerIndex &index, std::vector<ParsedLine> &lines) {
  const char *data = bytes.data();
  const size_t size = bytes.size();
  const bool may_hold_zero = std::memchr(data, '\0', size) != nullptr;
  lines.clear();
  auto keep = [&lines](std::string_view text, uint8_t markers) {
    if (markers == 0) return;
    lines.emplace_back();
    ParseLine(text, markers, lines.back());
  };
  const size_t rest = ForEachPiece(data, size, index, may_hold_zero, 0, keep);
  if (rest < size) {
    // The last line of the log, without a line feed.
    const std::string_view text(data + rest, TextSize(data + rest, size - rest, may_hold_zero));
    keep(text, index.MarkersIn(rest, rest + text.size()));
  }
}


UsageReport LogReader::Finish() {
  if (carry_size_ > 0) {
    const std::string_view text(carry_, TextSize(carry_, carry_size_, true));
    ParsedLine line;
    ParseLine(text, FindMarkers(text), line);
    ReadLine(line);
    carry_size_ = 0;
  }
  UsageReport done = std::move(report_);
  *this = LogReader();
  return done;
}

// The text of a start or shutdown line from `skip` bytes after the end of
// its marker; a line too short for the skip gives none.
std::string_view StatusRest(std::string_view line, std::string_view marker, size_t skip) {
  const size_t from = FindText(line, marker) + marker.size() + skip;
  return from <= line.size() ? line.substr(from) : std::string_view();
}

void LogReader::ParseLine(std::string_view line, uint8_t markers, ParsedLine &parsed) {
  parsed.markers = markers;
  if (markers & kMarkStart) {
    parsed.status = StatusRest(line, kStartMarker, 5);
  } else if (markers & kMarkShutdown) {
    parsed.status = StatusRest(line, kShutdownMarker, 4);
  } else if (markers & (kMarkAuthorized | kMarkRequest)) {
    // Nothing to cut.
  } else if (markers & kMarkExpired) {
    // The bracket runs to the first "]" of the line, which must not stand
    // before the marker.
    const size_t marker = FindText(line, kExpiredMarker);
    const size_t close = FindChar(line, ']');
    if (close == std::string_view::npos || close < marker) return;
    const size_t open_end = marker + kExpiredMarker.size();
    parsed.expiry = SplitBracket(line.substr(open_end, close - open_end), parsed.expiry_id, parsed.expiry_time);
  } else {
    if (markers & kMarkClient) {
      // Fields are cut in order; the first that cannot be cut ends the line.
      // Every search starts at the first "client ", so a " on " may overlap
      // its end and a "]" may stand inside the user: such a field is empty
      // or reversed, and so not cut.
      const size_t client = FindText(line, kClientMarker);
      const size_t user = client + kClientMarker.size();
      const size_t on = FindText(line, kOn, client);
      if (on != std::string_view::npos && on > user) {
        parsed.user = line.substr(user, on - user);
        parsed.client_fields = 1;
        const size_t machine = on + kOn.size();
        const size_t requesting = FindText(line, kRequesting, client);
        if (requesting != std::string_view::npos && requesting > machine) {
          parsed.machine = line.substr(machine, requesting - machine);
          parsed.client_fields = 2;
          const size_t bracket = requesting + kRequesting.size();
          const size_t close = FindChar(line, ']', client);
          if (close != std::string_view::npos && close > bracket &&
              SplitBracket(line.substr(bracket, close - bracket), parsed.id, parsed.time)) {
            parsed.client_fields = 3;
          }
        }
      }
    }
    if (markers & kMarkApp) {
      // The first ">" of the line, also one before "<app: ".
      const size_t software = FindText(line, kAppMarker) + kAppMarker.size();
      const size_t close = FindChar(line, '>');
      if (close != std::string_view::npos && close > software) {
        parsed.has_software = true;
        parsed.software = line.substr(software, close - software);
        parsed.startup = FindText(line, kStartup) != std::string_view::npos;
      }
    }
  }
}

namespace {

// One line of the reading: the first kind of the line that applies, as
// its markers and the state decide. `pending` keeps its texts in place (the
// reader) or as views into the block (a block worked out ahead); `sink`
// takes what the line does to the report.
template <typename Pending, typename Sink>
void Step(const ParsedLine &line, bool &in_request, bool &authorized, Pending &pending, Sink &sink) {
  const uint8_t markers = line.markers;
  if (markers == 0) return;
  if (markers & (kMarkStart | kMarkShutdown)) {
    sink.Status((markers & kMarkStart) != 0, line.status);
  } else if (markers & kMarkAuthorized) {
    authorized = true;
  } else if (markers & kMarkRequest) {
    in_request = true;
    authorized = false;
    pending.id = pending.time = pending.start = 0;
    pending.user.Clear();
    pending.machine.Clear();
    pending.software.Clear();
  } else if (markers & kMarkExpired) {
    if (line.expiry && line.expiry_id >= 1) sink.Expire(line.expiry_id, line.expiry_time);
  } else if ((markers & kMarkWaiting) && in_request && authorized) {
    in_request = false;
    sink.Commit(pending.View());
  } else if ((markers & kMarkClient) && in_request) {
    // Each field cut overwrites its pending field; later ones keep theirs.
    if (line.client_fields >= 1) pending.user.Assign(line.user);
    if (line.client_fields >= 2) pending.machine.Assign(line.machine);
    if (line.client_fields >= 3) {
      pending.id = line.id;
      pending.time = line.time;
    }
  } else if ((markers & kMarkApp) && in_request) {
    if (!line.has_software) return;
    pending.software.Assign(line.software);
    if (line.startup) pending.start = pending.time;
  }
}

// Keeps what a block's lines do, for the reader to apply in order.
struct EventSink {
  ParsedBlock &block;
  void Status(bool start, std::string_view text) {
    ParsedBlock::Event event{start ? ParsedBlock::Event::kStart : ParsedBlock::Event::kShutdown, {}};
    event.request.user = text;
    block.events.push_back(event);
  }
  void Expire(int32_t id, int32_t time) {
    ParsedBlock::Event event{ParsedBlock::Event::kExpire, {}};
    event.request.id = id;
    event.request.time = time;
    block.events.push_back(event);
  }
  void Commit(const RequestView &request) { block.events.push_back({ParsedBlock::Event::kCommit, request}); }
};

bool IsRequestLine(const ParsedLine &line) {
  return (line.markers & kMarkRequest) && !(line.markers & (kMarkStart | kMarkShutdown | kMarkAuthorized));
}

}  // namespace

// Applies what lines do to the reader's report.
struct LogReader::ReportSink {
  LogReader &reader;
  void Status(bool start, std::string_view text) { reader.ApplyStatus(start, text); }
  void Expire(int32_t id, int32_t time) { reader.report_.Expire(id, time); }
  void Commit(const RequestView &request) { reader.report_.Commit(request); }
};

void LogReader::ApplyStatus(bool start, std::string_view text) {
  std::string &status = report_.status_;
  status.append(start ? " started at " : " shutdown at ").append(text);
  if (status.size() > kStatusBytes) status.resize(kStatusBytes);
}

void LogReader::ReadLine(const ParsedLine &line) {
  ReportSink sink{*this};
  Step(line, in_request_, authorized_, pending_, sink);
}

void LogReader::ParseBlock(std::string_view bytes, MarkerIndex &index, ParsedBlock &block) {
  ParseLines(bytes, index, block.lines);
  block.events.clear();
  block.head = 0;
  while (block.head < block.lines.size() && !IsRequestLine(block.lines[block.head])) ++block.head;
  block.has_own_state = block.head < block.lines.size();
  if (!block.has_own_state) return;
  block.in_request = block.authorized = false;
  block.pending = PendingView();
  EventSink sink{block};
  for (size_t i = block.head; i < block.lines.size(); ++i) {
    Step(block.lines[i], block.in_request, block.authorized, block.pending, sink);
  }
}

void LogReader::ReadParsed(const ParsedBlock &block) {
  for (size_t i = 0; i < block.head; ++i) ReadLine(block.lines[i]);
  for (const ParsedBlock::Event &event : block.events) {
    switch (event.kind) {
      case ParsedBlock::Event::kStart:
      case ParsedBlock::Event::kShutdown:
        ApplyStatus(event.kind == ParsedBlock::Event::kStart, event.request.user);
        break;
      case ParsedBlock::Event::kExpire:
        report_.Expire(event.request.id, event.request.time);
        break;
      case ParsedBlock::Event::kCommit:
        report_.Commit(event.request);
        break;
    }
  }
  if (block.has_own_state) {
    in_request_ = block.in_request;
    authorized_ = block.authorized;
    pending_.id = block.pending.id;
    pending_.time = block.pending.time;
    pending_.start = block.pending.start;
    pending_.user.Assign(block.pending.user.View());
    pending_.machine.Assign(block.pending.machine.View());
    pending_.software.Assign(block.pending.software.View());
  }
}

UsageReport ReadLogText(std::string_view bytes) {
  LogReader reader;
  reader.Feed(bytes);
  return reader.Finish();
}

bool ReadLogFile(const std::string &path, UsageReport &report, std::string &error) {
  static_assert(kBlockPadding >= kMarkerPadding, "file blocks must be padded for the marker search");
  LogReader reader;
  if (!ReadFileBlocks(path, [&](std::string_view block) { reader.FeedPadded(block); }, error)) return false;
  report = reader.Finish();
  return true;
}

}  // namespace kiv::unixlog
