#include "unix_log.h"

#include <cstring>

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

}  // namespace

void UsageReport::Commit(const PendingRequest &request) {
  const uint32_t hash = IdHash(request.id);
  uint32_t position = 0;
  if (index_by_id_.Find(hash, [&](uint32_t at) { return records_[at].id == request.id; }, position)) {
    records_[position].stop = request.time;
    return;
  }
  UsageRecord record;
  record.id = request.id;
  record.start = request.start;
  record.user = names_.Intern(request.user.View());
  record.machine = names_.Intern(request.machine.View());
  record.software = names_.Intern(request.software.View());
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
  constexpr size_t kFlushAt = 1 << 16;
  LocalTimeFormatter clock;
  std::string buffer;
  buffer.reserve(kFlushAt + 2 * kRowBytes);
  bool written = true;
  auto flush = [&] {
    if (!buffer.empty() && std::fwrite(buffer.data(), 1, buffer.size(), out) != buffer.size()) written = false;
    buffer.clear();
  };
  for (const UsageRecord &record : records_) {
    AppendRow(buffer, record, clock);
    buffer.push_back('\n');
    if (buffer.size() >= kFlushAt) flush();
  }
  flush();
  return written && std::fflush(out) == 0 && !std::ferror(out);
}

constexpr size_t kSliceBytes = 1 << 16;
static_assert(kSliceBytes < (1u << 29), "marker offsets must fit the index");

void LogReader::Feed(std::string_view bytes) {
  if (!slice_) slice_.reset(new char[kSliceBytes + kMarkerPadding]());
  while (!bytes.empty()) {
    const size_t take = bytes.size() < kSliceBytes ? bytes.size() : kSliceBytes;
    std::memcpy(slice_.get(), bytes.data(), take);
    FeedPadded(std::string_view(slice_.get(), take));
    bytes.remove_prefix(take);
  }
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
    HandleLine(text, FindMarkers(text));
  }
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
      carry_size_ = size - at;
      std::memcpy(carry_, data + at, carry_size_);
      return;
    }
    const size_t text = TextSize(data + at, take, may_hold_zero);
    HandleLine(std::string_view(data + at, text), index.MarkersIn(at, at + text));
    at += take;
  }
}

UsageReport LogReader::Finish() {
  if (carry_size_ > 0) {
    const std::string_view text(carry_, TextSize(carry_, carry_size_, true));
    HandleLine(text, FindMarkers(text));
    carry_size_ = 0;
  }
  UsageReport done = std::move(report_);
  *this = LogReader();
  return done;
}

void LogReader::HandleLine(std::string_view line, uint8_t markers) {
  if (markers == 0) return;
  if (markers & kMarkStart) {
    AppendStatus(" started at ", line, kStartMarker, 5);
  } else if (markers & kMarkShutdown) {
    AppendStatus(" shutdown at ", line, kShutdownMarker, 4);
  } else if (markers & kMarkAuthorized) {
    authorized_ = true;
  } else if (markers & kMarkRequest) {
    in_request_ = true;
    authorized_ = false;
    pending_.id = pending_.time = pending_.start = 0;
    pending_.user.Clear();
    pending_.machine.Clear();
    pending_.software.Clear();
  } else if (markers & kMarkExpired) {
    ExpiryLine(line);
  } else if ((markers & kMarkWaiting) && in_request_ && authorized_) {
    in_request_ = false;
    report_.Commit(pending_);
  } else if ((markers & kMarkClient) && in_request_) {
    ClientLine(line);
  } else if ((markers & kMarkApp) && in_request_) {
    AppLine(line);
  }
}

// Appends `fixed` and the rest of the line from `skip` bytes after the end
// of `marker`; a line too short for the skip adds only `fixed`.
void LogReader::AppendStatus(std::string_view fixed, std::string_view line, std::string_view marker,
                             size_t skip) {
  std::string &status = report_.status_;
  status.append(fixed);
  const size_t from = FindText(line, marker) + marker.size() + skip;
  if (from <= line.size()) status.append(line.substr(from));
  if (status.size() > kStatusBytes) status.resize(kStatusBytes);
}

void LogReader::ExpiryLine(std::string_view line) {
  const size_t marker = FindText(line, kExpiredMarker);
  const size_t close = FindChar(line, ']');
  if (close == std::string_view::npos || close < marker) return;
  const size_t open_end = marker + kExpiredMarker.size();
  int32_t id = 0, time = 0;
  if (!SplitBracket(line.substr(open_end, close - open_end), id, time)) return;
  if (id >= 1) report_.Expire(id, time);
}

// Each field overwrites its pending field; the first field that cannot be
// cut ends the line, and the later fields keep their values.
void LogReader::ClientLine(std::string_view line) {
  const size_t user = FindText(line, kClientMarker) + kClientMarker.size();
  const size_t on = FindText(line, kOn, user);
  if (on == std::string_view::npos || on == user) return;
  pending_.user.Assign(line.substr(user, on - user));

  const size_t machine = on + kOn.size();
  const size_t requesting = FindText(line, kRequesting, machine);
  if (requesting == std::string_view::npos || requesting == machine) return;
  pending_.machine.Assign(line.substr(machine, requesting - machine));

  const size_t bracket = requesting + kRequesting.size();
  const size_t close = FindChar(line, ']', bracket);
  if (close == std::string_view::npos || close == bracket) return;
  int32_t id = 0, time = 0;
  if (!SplitBracket(line.substr(bracket, close - bracket), id, time)) return;
  pending_.id = id;
  pending_.time = time;
}

void LogReader::AppLine(std::string_view line) {
  const size_t software = FindText(line, kAppMarker) + kAppMarker.size();
  const size_t close = FindChar(line, '>', software);
  if (close == std::string_view::npos || close == software) return;
  pending_.software.Assign(line.substr(software, close - software));
  if (FindText(line, kStartup) != std::string_view::npos) pending_.start = pending_.time;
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
