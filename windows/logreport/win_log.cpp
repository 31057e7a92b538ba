#include "win_log.h"

#include <cstring>

#include "log_chunks.h"
#include "log_file.h"

namespace kiv::winlog {
namespace {

constexpr size_t npos = std::string_view::npos;

const uint64_t kEmptyNameHash = NamePool::Hash({});

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view TrimLeft(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  return text.substr(i);
}

std::string_view Trim(std::string_view text) {
  text = TrimLeft(text);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view CutName(std::string_view name) { return name.substr(0, kNameChars); }

// Where the text of `bytes` ends as a stream in text mode reads it: at
// the first Ctrl-Z, which it takes for the end of the file.
size_t TextEnd(std::string_view bytes) {
  const void *end_mark = bytes.empty() ? nullptr : std::memchr(bytes.data(), kEndOfText, bytes.size());
  return end_mark == nullptr ? bytes.size() : static_cast<size_t>(static_cast<const char *>(end_mark) - bytes.data());
}

}  // namespace

std::string UsageReport::StatusLine() const {
  return status_.empty() ? std::string(kEmptyStatus) : status_;
}

// Keys are compared by their names' text, so that only a new record adds
// names to the pool.
void UsageReport::Commit(const RequestView &request) {
  const uint32_t hash = KeyHash(request.id, request.user_hash, request.machine_hash);
  auto same_key = [&](uint32_t at) {
    const UsageRecord &record = records_[at];
    return record.id == request.id && Name(record.user) == request.user && Name(record.machine) == request.machine;
  };
  uint32_t position = 0;
  if (index_.Find(hash, same_key, position)) {
    records_[position].stop = request.time;
    return;
  }
  UsageRecord record;
  record.id = request.id;
  record.start = request.start;
  record.user = names_.Intern(request.user);
  record.machine = names_.Intern(request.machine);
  record.software = names_.Intern(request.software);
  index_.Insert(hash, static_cast<uint32_t>(records_.size()));
  records_.push_back(record);
}

void UsageReport::Expire(int32_t id, std::string_view user, uint64_t user_hash, std::string_view machine,
                         uint64_t machine_hash, int32_t time) {
  auto same_key = [&](uint32_t at) {
    const UsageRecord &record = records_[at];
    return record.id == id && Name(record.user) == user && Name(record.machine) == machine;
  };
  uint32_t position = 0;
  if (index_.Find(KeyHash(id, user_hash, machine_hash), same_key, position)) records_[position].expire = time;
}

void UsageReport::AppendStartText(std::string &out, const UsageRecord &record, LocalTimeFormatter &clock) {
  if (record.start > 0) clock.Append(out, record.start);
}

void UsageReport::AppendStopText(std::string &out, const UsageRecord &record, LocalTimeFormatter &clock) {
  if (record.stop > 0 || record.expire > 0) {
    clock.Append(out, record.stop > 0 ? record.stop : record.expire);
    if (record.stop <= 0) out.append(" [Time-out]");
  }
}

void UsageReport::AppendDurationText(std::string &out, const UsageRecord &record) {
  if (record.stop > record.start || record.expire > record.start) {
    AppendDuration(out, Span32(record.stop > 0 ? record.stop : record.expire, record.start));
  }
}

ColumnTexts UsageReport::Columns(const UsageRecord &record, LocalTimeFormatter &clock) const {
  ColumnTexts texts;
  texts.user = CutName(Name(record.user));
  texts.machine = CutName(Name(record.machine));
  texts.software = CutName(Name(record.software));
  AppendStartText(texts.start, record, clock);
  AppendStopText(texts.stop, record, clock);
  AppendDurationText(texts.duration, record);
  return texts;
}

ColumnTexts UsageReport::Columns(const UsageRecord &record) const {
  LocalTimeFormatter clock;
  return Columns(record, clock);
}

std::string SaveLine(const ColumnTexts &texts) {
  std::string line;
  for (const std::string *field : {&texts.user, &texts.machine, &texts.software, &texts.start, &texts.stop}) {
    line.append(*field);
    line.push_back('\t');
  }
  line.append(texts.duration);
  return line;
}

void UsageReport::AppendSaveLine(std::string &out, const UsageRecord &record, LocalTimeFormatter &clock) const {
  // Three names of at most 99 characters, two times with the time-out mark,
  // a duration and five tabs.
  char line[3 * kNameChars + 2 * LocalTimeFormatter::kTextSize + 64];
  char *end = line;
  auto put = [&end](std::string_view text) {
    std::memcpy(end, text.data(), text.size());
    end += text.size();
  };
  put(CutName(Name(record.user)));
  *end++ = '\t';
  put(CutName(Name(record.machine)));
  *end++ = '\t';
  put(CutName(Name(record.software)));
  *end++ = '\t';
  if (record.start > 0) end = clock.Write(end, record.start);
  *end++ = '\t';
  if (record.stop > 0 || record.expire > 0) {
    end = clock.Write(end, record.stop > 0 ? record.stop : record.expire);
    if (record.stop <= 0) put(" [Time-out]");
  }
  *end++ = '\t';
  if (record.stop > record.start || record.expire > record.start) {
    end = WriteDuration(end, Span32(record.stop > 0 ? record.stop : record.expire, record.start));
  }
  out.append(line, static_cast<size_t>(end - line));
}

bool UsageReport::WriteSaveFile(std::FILE *out) const {
  LocalTimeFormatter clock;
  return WriteInChunks(out, records_, [&](std::string &buffer, const UsageRecord &record) {
    AppendSaveLine(buffer, record, clock);
    buffer.append("\r\n");
  });
}

void LogReader::Feed(std::string_view bytes) {
  slicer_.Slice(bytes, [this](std::string_view slice) { FeedPadded(slice); });
}

// A line is handed on once its line feed is seen; a line that grows past
// one piece and a character (not counting a final carriage return) gives
// up its first piece at once, so that no line is held whole.
void LogReader::FeedPadded(std::string_view bytes) {
  own_index_.Build(bytes.data(), bytes.size());
  FeedIndexed(bytes, own_index_);
}

void LogReader::FeedIndexed(std::string_view bytes, MarkerIndex &index) {
  if (text_ended_) return;
  const size_t text_end = TextEnd(bytes);
  text_ended_ = text_end < bytes.size();
  const char *data = bytes.data();
  const size_t size = text_end;
  may_hold_zero_ = std::memchr(data, '\0', size) != nullptr;
  index_ = &index;
  const uint32_t *const feeds = index.LineFeeds();
  const size_t feed_count = index.LineFeedCount();
  size_t next_feed = 0;
  size_t at = 0;
  while (at < size) {
    while (next_feed < feed_count && feeds[next_feed] < at) ++next_feed;
    const bool has_feed = next_feed < feed_count && feeds[next_feed] < size;
    if (carry_size_ == 0) {
      if (has_feed) {
        EndLine({data + at, feeds[next_feed] - at, at});
        at = feeds[next_feed] + 1;
        continue;
      }
      while (size - at > kPieceChars + 1) {
        HandlePiece({data + at, kPieceChars, at});
        line_started_ = true;
        at += kPieceChars;
      }
      carry_size_ = size - at;
      std::memcpy(carry_, data + at, carry_size_);
      return;
    }
    const size_t room = kCarryChars - carry_size_;
    const bool feed_in_room = has_feed && feeds[next_feed] - at <= room;
    const size_t take = feed_in_room ? feeds[next_feed] - at : (size - at < room ? size - at : room);
    std::memcpy(carry_ + carry_size_, data + at, take);
    carry_size_ += take;
    at += take;
    if (feed_in_room) {
      EndLine({carry_, carry_size_, npos});
      carry_size_ = 0;
      ++at;
    } else if (carry_size_ == kCarryChars) {
      HandlePiece({carry_, kPieceChars, npos});
      line_started_ = true;
      carry_size_ -= kPieceChars;
      std::memmove(carry_, carry_ + kPieceChars, carry_size_);
    }
  }
}

void LogReader::EndLine(Span line) {
  if (line.size > 0 && line.data[line.size - 1] == '\r') --line.size;
  HandlePieces(line);
  line_started_ = false;
}

void LogReader::HandlePieces(Span line) {
  if (line.size == 0 && !line_started_) HandlePiece(line);
  for (size_t at = 0; at < line.size; at += kPieceChars) {
    const size_t size = line.size - at < kPieceChars ? line.size - at : kPieceChars;
    HandlePiece({line.data + at, size, line.begin == npos ? npos : line.begin + at});
  }
}

// A zero byte ends the piece's text.
void LogReader::HandlePiece(Span piece) {
  if (may_hold_zero_ || piece.begin == npos) {
    if (const void *zero = std::memchr(piece.data, '\0', piece.size)) {
      piece.size = static_cast<size_t>(static_cast<const char *>(zero) - piece.data);
    }
  }
  const std::string_view text(piece.data, piece.size);
  ParsedLine line;
  ParseLine(text, piece.begin == npos ? FindMarkers(text) : index_->MarkersIn(piece.begin, piece.begin + piece.size),
            line);
  ReadLine(line);
}

void LogReader::ParseLines(std::string_view bytes, MarkerIndex &index, std::vector<ParsedLine> &lines) {
  const char *data = bytes.data();
  const size_t size = bytes.size();
  const bool may_hold_zero = std::memchr(data, '\0', size) != nullptr;
  lines.clear();
  // Pieces of 254 characters of the line at [begin, end); an empty line is
  // one empty piece.
  auto pieces = [&](size_t begin, size_t end) {
    size_t at = begin;
    do {
      size_t piece_end = end - at < kPieceChars ? end : at + kPieceChars;
      if (may_hold_zero) {
        if (const void *zero = std::memchr(data + at, '\0', piece_end - at)) {
          piece_end = static_cast<size_t>(static_cast<const char *>(zero) - data);
        }
      }
      const uint8_t markers = index.MarkersIn(at, piece_end);
      if (markers != 0) {
        lines.emplace_back();
        ParseLine(std::string_view(data + at, piece_end - at), markers, lines.back());
      }
      at += kPieceChars;
    } while (at < end);
  };
  const uint32_t *const feeds = index.LineFeeds();
  size_t begin = 0;
  for (size_t k = 0; k < index.LineFeedCount() && feeds[k] < size; ++k) {
    size_t end = feeds[k];
    if (end > begin && data[end - 1] == '\r') --end;
    pieces(begin, end);
    begin = feeds[k] + 1;
  }
  if (begin < size) pieces(begin, size);  // the last line of the log, without a line feed
}


UsageReport LogReader::Finish() {
  if (carry_size_ > 0) HandlePieces({carry_, carry_size_, npos});
  UsageReport done = std::move(report_);
  *this = LogReader();
  return done;
}

void LogReader::SetStatus(std::string text) {
  if (text.size() > kStatusChars) text.resize(kStatusChars);
  report_.status_ = std::move(text);
}

void LogReader::ParseLine(std::string_view piece, uint8_t markers, ParsedLine &parsed) {
  parsed.markers = markers;
  if (markers == 0) return;
  const std::string_view line = TrimLeft(piece);
  parsed.text = line.data();
  auto part = [&line](std::string_view text) {
    return ParsedLine::Part{static_cast<uint16_t>(text.data() - line.data()), static_cast<uint16_t>(text.size())};
  };
  if (markers & kMarkStart) {
    parsed.first = part(line.substr(kStartMarker.size()));
  } else if (markers & kMarkShutdown) {
    parsed.first = part(line.substr(kShutdownMarker.size()));
  } else if (markers & (kMarkAuthorized | kMarkRequest)) {
    // Nothing to cut.
  } else if (markers & kMarkExpired) {
    // "... user U @ M has expired! [id--time]"; a line without "user "
    // takes the user from index 4.
    const size_t user_at = FindText(line, "user ");
    const size_t user = user_at == npos ? 4 : user_at + 5;
    const size_t at = FindText(line, " @ ");
    if (at == npos || at <= user) return;
    const size_t machine = at + 3;
    const size_t has_expired = FindText(line, " has expired");
    if (has_expired == npos || has_expired <= machine) return;
    const size_t bracket = FindText(line, kExpiredMarker) + kExpiredMarker.size();
    const size_t close = line.rfind(']');
    if (close == npos || close <= bracket) return;
    const std::string_view text = line.substr(bracket, close - bracket);
    const size_t dashes = FindText(text, "--");
    if (dashes == npos || dashes == 0) return;
    parsed.expiry = true;
    parsed.id = LogNumber(text.substr(0, dashes));
    const size_t dash = text.rfind('-');
    parsed.time = dash + 1 < text.size() ? LogNumber(text.substr(dash + 1)) : 0;
    const std::string_view user_name = Trim(line.substr(user, at - user));
    const std::string_view machine_name = Trim(line.substr(machine, has_expired - machine));
    parsed.first = part(user_name);
    parsed.second = part(machine_name);
    parsed.first_hash = NamePool::Hash(user_name);
    parsed.second_hash = NamePool::Hash(machine_name);
  } else {
    if (markers & kMarkClient) {
      // Fields are cut in order; the first that cannot be cut ends the line.
      const size_t on = FindText(line, " on ");
      if (on != npos && on >= 8) {
        parsed.first = part(line.substr(7, on - 7));
        parsed.first_hash = NamePool::Hash(line.substr(7, on - 7));
        parsed.client_fields = 1;
        const size_t machine = on + 4;
        const size_t requesting = FindText(line, " requesting");
        if (requesting != npos && requesting > machine) {
          parsed.second = part(line.substr(machine, requesting - machine));
          parsed.second_hash = NamePool::Hash(line.substr(machine, requesting - machine));
          parsed.client_fields = 2;
          const size_t open = FindText(line, "requesting [");
          const size_t close = line.rfind(']');
          if (open != npos && close != npos && close > open + 12) {
            const std::string_view text = line.substr(open + 12, close - open - 12);
            const size_t dashes = FindText(text, "--");
            if (dashes != npos && dashes > 0) {
              parsed.has_id = true;
              parsed.id = LogNumber(text.substr(0, dashes));
            }
            const size_t dash = text.rfind('-');
            if (dash != npos && dash + 1 < text.size()) {
              parsed.has_time = true;
              parsed.time = LogNumber(text.substr(dash + 1));
            }
          }
        }
      }
    }
    if (markers & kMarkApp) {
      const size_t close = FindChar(line, '>');
      if (close != npos && close >= 7) {
        parsed.has_software = true;
        parsed.software = part(line.substr(6, close - 6));
        parsed.startup = FindText(line, "startup @ ") != npos;
      }
    }
  }
}

namespace {

RequestView View(const PendingRequest &pending) {
  RequestView view;
  view.id = pending.id;
  view.time = pending.time;
  view.start = pending.start;
  view.user = pending.user;
  view.machine = pending.machine;
  view.software = pending.software;
  view.user_hash = pending.user_hash;
  view.machine_hash = pending.machine_hash;
  return view;
}

const RequestView &View(const RequestView &pending) { return pending; }

// One line of the reading: the first kind of the line that applies, as
// its markers and the state decide. `pending` keeps its texts as strings
// (the reader) or as views into the block (a block worked out ahead);
// `sink` takes what the line does to the report.
template <typename Pending, typename Sink>
void Step(const ParsedLine &line, bool &in_request, bool &authorized, Pending &pending, Sink &sink) {
  const uint8_t markers = line.markers;
  if (markers == 0) return;
  if (markers & (kMarkStart | kMarkShutdown)) {
    sink.Status((markers & kMarkStart) != 0, line.Text(line.first));
  } else if (markers & kMarkAuthorized) {
    authorized = true;
  } else if (markers & kMarkRequest) {
    in_request = true;
    authorized = false;
    pending.id = pending.time = 0;
    pending.start = 0;
    pending.user = pending.machine = pending.software = std::string_view();
    pending.user_hash = pending.machine_hash = kEmptyNameHash;
  } else if (markers & kMarkExpired) {
    if (line.expiry && line.id >= 1) sink.Expire(line);
  } else if ((markers & kMarkWaiting) && in_request && authorized) {
    in_request = false;
    sink.Commit(View(pending));
  } else if ((markers & kMarkClient) && in_request) {
    if (line.client_fields >= 1) {
      pending.user = line.Text(line.first);
      pending.user_hash = line.first_hash;
    }
    if (line.client_fields >= 2) {
      pending.machine = line.Text(line.second);
      pending.machine_hash = line.second_hash;
    }
    if (line.has_id) pending.id = line.id;
    if (line.has_time) pending.time = line.time;
  } else if ((markers & kMarkApp) && in_request) {
    if (!line.has_software) return;
    pending.software = line.Text(line.software);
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
  void Expire(const ParsedLine &line) {
    ParsedBlock::Event event{ParsedBlock::Event::kExpire, {}};
    event.request.id = line.id;
    event.request.time = line.time;
    event.request.user = line.Text(line.first);
    event.request.machine = line.Text(line.second);
    event.request.user_hash = line.first_hash;
    event.request.machine_hash = line.second_hash;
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
  void Expire(const ParsedLine &line) {
    reader.report_.Expire(line.id, line.Text(line.first), line.first_hash, line.Text(line.second), line.second_hash,
                          line.time);
  }
  void Commit(const RequestView &request) { reader.report_.Commit(request); }
};

void LogReader::ApplyStatus(bool start, std::string_view text) {
  if (start) {
    SetStatus("Server started at " + std::string(text));
  } else {
    SetStatus(report_.status_ + " and stopped at " + std::string(text));
  }
}

void LogReader::ReadLine(const ParsedLine &line) {
  ReportSink sink{*this};
  Step(line, in_request_, authorized_, pending_, sink);
}

void LogReader::ParseBlock(std::string_view bytes, MarkerIndex &index, ParsedBlock &block) {
  const size_t text_end = TextEnd(bytes);
  block.ends_text = text_end < bytes.size();
  ParseLines(bytes.substr(0, text_end), index, block.lines);
  block.events.clear();
  block.head = 0;
  while (block.head < block.lines.size() && !IsRequestLine(block.lines[block.head])) ++block.head;
  block.has_own_state = block.head < block.lines.size();
  if (!block.has_own_state) return;
  block.in_request = block.authorized = false;
  block.pending = RequestView();
  EventSink sink{block};
  for (size_t i = block.head; i < block.lines.size(); ++i) {
    Step(block.lines[i], block.in_request, block.authorized, block.pending, sink);
  }
}

void LogReader::ReadParsed(const ParsedBlock &block) {
  if (text_ended_) return;
  text_ended_ = block.ends_text;
  for (size_t i = 0; i < block.head; ++i) ReadLine(block.lines[i]);
  for (const ParsedBlock::Event &event : block.events) {
    const RequestView &r = event.request;
    switch (event.kind) {
      case ParsedBlock::Event::kStart:
      case ParsedBlock::Event::kShutdown:
        ApplyStatus(event.kind == ParsedBlock::Event::kStart, r.user);
        break;
      case ParsedBlock::Event::kExpire:
        report_.Expire(r.id, r.user, r.user_hash, r.machine, r.machine_hash, r.time);
        break;
      case ParsedBlock::Event::kCommit:
        report_.Commit(r);
        break;
    }
  }
  if (block.has_own_state) {
    in_request_ = block.in_request;
    authorized_ = block.authorized;
    pending_.id = block.pending.id;
    pending_.time = block.pending.time;
    pending_.start = block.pending.start;
    pending_.user.assign(block.pending.user);
    pending_.machine.assign(block.pending.machine);
    pending_.software.assign(block.pending.software);
    pending_.user_hash = block.pending.user_hash;
    pending_.machine_hash = block.pending.machine_hash;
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

}  // namespace kiv::winlog
