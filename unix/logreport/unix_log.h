// The Unix manager's reading of the server log and its usage report: the
// records of one reading in the order they were made, the status text for
// the label above the report, and the text row of each record. No X or
// Motif in here; the Server Log tab lists and saves what this builds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "log_chunks.h"
#include "log_markers.h"
#include "log_text.h"
#include "name_pool.h"
#include "record_index.h"

namespace kiv::unixlog {

// Field bounds of the reading, in bytes.
inline constexpr size_t kPieceBytes = 255;     // one read of a line
inline constexpr size_t kNameBytes = 63;       // user, machine
inline constexpr size_t kSoftwareBytes = 255;  // software
inline constexpr size_t kNumberBytes = 35;     // id and time texts
inline constexpr size_t kStatusBytes = 259;    // status text
inline constexpr size_t kRowBytes = 255;       // one report row

// One license use. Times are seconds since the epoch, 0 meaning none; the
// names are numbers in the report's name pool.
struct UsageRecord {
  int32_t id = 0;
  int32_t start = 0;
  int32_t stop = 0;
  int32_t expire = 0;
  uint32_t user = 0;
  uint32_t machine = 0;
  uint32_t software = 0;
};

// A text of at most N bytes, in place.
template <size_t N>
class BoundedText {
 public:
  // Keeps the first N bytes of `text`.
  void Assign(std::string_view text) {
    size_ = text.size() < N ? text.size() : N;
    text.copy(bytes_, size_);
  }
  void Clear() { size_ = 0; }
  std::string_view View() const { return std::string_view(bytes_, size_); }

 private:
  char bytes_[N];
  size_t size_ = 0;
};

// A text of at most N bytes, kept elsewhere (a view, cut to N bytes).
template <size_t N>
class BoundedView {
 public:
  void Assign(std::string_view text) { text_ = text.substr(0, N); }
  void Clear() { text_ = {}; }
  std::string_view View() const { return text_; }

 private:
  std::string_view text_;
};

// A request as it is committed, its texts wherever they are kept.
struct RequestView {
  int32_t id = 0;
  int32_t time = 0;
  int32_t start = 0;
  std::string_view user, machine, software;
};

// The request collected since the last "processing request" line, its
// texts in place (the reader) or as views (a block worked out ahead).
template <template <size_t> class Text>
struct BasicPendingRequest {
  int32_t id = 0;
  int32_t time = 0;
  int32_t start = 0;
  Text<kNameBytes> user, machine;
  Text<kSoftwareBytes> software;

  RequestView View() const { return {id, time, start, user.View(), machine.View(), software.View()}; }
};
using PendingView = BasicPendingRequest<BoundedView>;

using PendingRequest = BasicPendingRequest<BoundedText>;

// The result of one reading. Records are unique by id and kept in the
// order of their first commit.
class UsageReport {
 public:
  const std::vector<UsageRecord> &Records() const { return records_; }
  bool Empty() const { return records_.empty(); }
  std::string_view Name(uint32_t number) const { return names_.Name(number); }
  // "Server" followed by the start and shutdown texts of the log.
  const std::string &StatusText() const { return status_; }

  // The row of `record`: user, machine, software, start, end, duration.
  std::string RowText(const UsageRecord &record) const;
  void AppendRow(std::string &out, const UsageRecord &record, LocalTimeFormatter &clock) const;
  // Calls `sink` with each row in record order (the text lives until the
  // next call).
  void ForEachRow(const std::function<void(std::string_view)> &sink) const;
  // Writes each row followed by "\n". Returns false when a write failed.
  bool WriteRows(std::FILE *out) const;

 private:
  friend class LogReader;
  void Commit(const RequestView &request);
  void Expire(int32_t id, int32_t time);

  std::vector<UsageRecord> records_;
  RecordIndex index_by_id_;
  NamePool names_;
  std::string status_ = "Server";
};

// What one line says, cut out of it without regard to the reader's state,
// so that lines can be cut out ahead (on other threads) and read in order
// later. The texts point into the line.
struct ParsedLine {
  uint8_t markers = 0;
  std::string_view status;  // start or shutdown line: its text after the skip
  bool expiry = false;      // expiry line with a bracket that splits
  int32_t expiry_id = 0, expiry_time = 0;
  uint8_t client_fields = 0;  // client line: 1 user, 2 and machine, 3 and id and time
  std::string_view user, machine;
  int32_t id = 0, time = 0;
  bool has_software = false;  // application line
  bool startup = false;
  std::string_view software;
};

// What a block of whole lines does, worked out ahead (on another thread).
// Its lines before the first "processing request" line depend on what came
// before and are read with the reader's state; from that line on, the
// state is the block's own, so what the rest does to the report is worked
// out here, in order, with the reader's state at the block's end.
struct ParsedBlock {
  struct Event {
    enum Kind : uint8_t { kStart, kShutdown, kExpire, kCommit } kind;
    RequestView request;  // commit: the request; expiry: id and time; status: text in user
  };
  std::vector<ParsedLine> lines;
  size_t head = 0;  // lines[0, head) are read with the reader's state
  std::vector<Event> events;
  bool has_own_state = false;  // a "processing request" line was seen
  bool in_request = false, authorized = false;
  PendingView pending;  // the state at the block's end
};

// Reads log bytes as the Unix manager does: lines in pieces of at most 255
// bytes, one trailing line feed removed, a zero byte ending the text. Feed
// the bytes in any slices, then call Finish once.
class LogReader {
 public:
  void Feed(std::string_view bytes);
  // The same for bytes followed in memory by kMarkerPadding readable bytes.
  void FeedPadded(std::string_view bytes);
  // The same for bytes whose marker index is built already (by another
  // thread, say); the index is used up.
  void FeedIndexed(std::string_view bytes, MarkerIndex &index);
  UsageReport Finish();

  // Cuts out the lines of `bytes`, which must begin at the start of a line
  // and end after a line feed or at the end of the log, with the block's
  // marker index (used up). Needs no reader: other threads may do it.
  static void ParseBlock(std::string_view bytes, MarkerIndex &index, ParsedBlock &block);
  // Reads a block worked out by ParseBlock, as Feed reads its bytes. Only
  // between blocks that begin at the start of a line.
  void ReadParsed(const ParsedBlock &block);

 private:
  struct ReportSink;
  static void ParseLines(std::string_view bytes, MarkerIndex &index, std::vector<ParsedLine> &lines);
  static void ParseLine(std::string_view line, uint8_t markers, ParsedLine &parsed);
  void ReadLine(const ParsedLine &line);
  void ApplyStatus(bool start, std::string_view text);

  UsageReport report_;
  PendingRequest pending_;
  bool in_request_ = false;
  bool authorized_ = false;
  // The start of a piece cut by the end of a slice.
  char carry_[kPieceBytes] = {};
  size_t carry_size_ = 0;
  PaddedSlicer slicer_;  // padded copies of what Feed is given
  MarkerIndex index_;
};

// The report of a log held in memory.
UsageReport ReadLogText(std::string_view bytes);

// Reads the log file at `path`. Returns false, with the system's reason in
// `error`, when it cannot be opened or read; `report` is then untouched.
bool ReadLogFile(const std::string &path, UsageReport &report, std::string &error);

}  // namespace kiv::unixlog
