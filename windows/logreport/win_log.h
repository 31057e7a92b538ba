// The Windows manager's reading of the server log and its usage report:
// records keyed by id, user and machine, the six column texts of each
// record, the status line and the tab-separated lines of Save as. Plain
// C++17 and the C library, so that the log page builds on it with
// mingw-w64 and the tests run it natively.
//
// The log page's Refresh: ReadLogFile; when it fails, an empty list and
// kOpenFailedStatus; otherwise one list row per record of Records(), in
// order, with the texts of Columns(), and StatusLine() in the status field.
// Save as: WriteSaveFile to the chosen file opened in binary mode.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "log_chunks.h"
#include "log_markers.h"
#include "log_text.h"
#include "name_pool.h"
#include "record_index.h"

namespace kiv::winlog {

inline constexpr size_t kPieceChars = 254;   // one read of a line
inline constexpr size_t kStatusChars = 255;  // status text
inline constexpr size_t kNameChars = 99;     // names as listed and saved
// Ctrl-Z: a stream in text mode ends at it, and so does the reading.
inline constexpr char kEndOfText = '\x1a';

// Status line texts of the log page.
inline constexpr std::string_view kOpenFailedStatus = "Open server log file failed";
inline constexpr std::string_view kOpenOkayStatus = "Open server log file okay";
inline constexpr std::string_view kEmptyStatus = "The log file is empty or it is in unrecognized format";

// One license use. Times are seconds since the epoch, 0 meaning none; the
// names are numbers in the report's name pool, uncut.
struct UsageRecord {
  int32_t id = 0;
  int64_t start = 0;
  int64_t stop = 0;
  int64_t expire = 0;
  uint32_t user = 0;
  uint32_t machine = 0;
  uint32_t software = 0;
};

// The six column texts of a record as the page lists them and Save as
// writes them: names cut to 99 characters, then start, stop/time-out and
// duration (each empty where the column stays empty).
struct ColumnTexts {
  std::string user, machine, software, start, stop, duration;
};

// The request collected since the last "processing request" line.
struct PendingRequest {
  int32_t id = 0;
  int32_t time = 0;
  int64_t start = 0;
  std::string user, machine, software;
  uint64_t user_hash = NamePool::Hash({}), machine_hash = NamePool::Hash({});  // of user and machine
};

// A request as it is committed, its texts wherever they are kept.
struct RequestView {
  int32_t id = 0;
  int32_t time = 0;
  int64_t start = 0;
  std::string_view user, machine, software;
  uint64_t user_hash = NamePool::Hash({}), machine_hash = NamePool::Hash({});
};

// The result of one reading: records unique by id, user and machine, in
// the order of their first commit, and the status text.
class UsageReport {
 public:
  const std::vector<UsageRecord> &Records() const { return records_; }
  bool Empty() const { return records_.empty(); }
  std::string_view Name(uint32_t number) const { return names_.Name(number); }
  // The start and shutdown text of the log; empty when it has neither.
  const std::string &StatusText() const { return status_; }
  // What the status line shows once the log has been read.
  std::string StatusLine() const;

  ColumnTexts Columns(const UsageRecord &record, LocalTimeFormatter &clock) const;
  ColumnTexts Columns(const UsageRecord &record) const;
  // Appends the Save as line of `record`, without its line end.
  void AppendSaveLine(std::string &out, const UsageRecord &record, LocalTimeFormatter &clock) const;
  // Writes one Save as line per record: the six texts separated by tabs,
  // each line ended by "\r\n" (write to a binary stream). Returns false
  // when a write failed.
  bool WriteSaveFile(std::FILE *out) const;

 private:
  friend class LogReader;
  static void AppendStartText(std::string &out, const UsageRecord &record, LocalTimeFormatter &clock);
  static void AppendStopText(std::string &out, const UsageRecord &record, LocalTimeFormatter &clock);
  static void AppendDurationText(std::string &out, const UsageRecord &record);
  void Commit(const RequestView &request);
  void Expire(int32_t id, std::string_view user, uint64_t user_hash, std::string_view machine,
              uint64_t machine_hash, int32_t time);

  std::vector<UsageRecord> records_;
  RecordIndex index_;  // by id, user and machine
  NamePool names_;
  std::string status_;
};

// The Save as line of one record, without its line end.
std::string SaveLine(const ColumnTexts &texts);

// What one piece of a line says, cut out of it without regard to the
// reader's state, so that lines can be cut out ahead (on other threads) and
// read in order later. Kept small: many of these pass between threads.
struct ParsedLine {
  // A part of the piece, by offset and size.
  struct Part {
    uint16_t offset = 0, size = 0;
  };
  const char *text = nullptr;  // the piece, leading white space removed
  uint8_t markers = 0;
  bool expiry = false;          // expiry line whose parts could be cut
  uint8_t client_fields = 0;    // client line: 1 user, 2 and machine
  bool has_id = false, has_time = false;
  bool has_software = false, startup = false;  // application line
  Part first;     // start or shutdown text after the cut; expiry or client user
  Part second;    // expiry or client machine
  Part software;  // application line
  int32_t id = 0, time = 0;  // of the expiry or client line
  uint64_t first_hash = 0, second_hash = 0;  // name hashes of first and second

  std::string_view Text(Part part) const { return std::string_view(text + part.offset, part.size); }
};

// What a block of whole lines does, worked out ahead (on another thread).
// Its lines before the first "processing request" line depend on what came
// before and are read with the reader's state; from that line on, the
// state is the block's own, so what the rest does to the report is worked
// out here, in order, with the reader's state at the block's end.
struct ParsedBlock {
  struct Event {
    enum Kind : uint8_t { kStart, kShutdown, kExpire, kCommit } kind;
    RequestView request;  // commit: the request; expiry: id, time, user, machine; status: text in user
  };
  std::vector<ParsedLine> lines;
  size_t head = 0;  // lines[0, head) are read with the reader's state
  std::vector<Event> events;
  bool has_own_state = false;  // a "processing request" line was seen
  bool in_request = false, authorized = false;
  RequestView pending;  // the state at the block's end
  bool ends_text = false;  // a Ctrl-Z ends the text in this block
};

// Reads log bytes as the Windows manager does: "\r\n" read as "\n", lines
// longer than 254 characters taken in pieces of 254, a last line without
// line feed counted, a zero byte ending a piece's text, leading white space
// removed, and nothing from a Ctrl-Z on (a stream in text mode ends
// there). Feed the bytes in any slices, then call Finish once.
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
  // A line, or a piece of one, at `data`; `begin` is its offset in the
  // block that `index_` describes, or npos when it is not in the block.
  struct Span {
    const char *data;
    size_t size;
    size_t begin;
  };
  void EndLine(Span line);
  void HandlePieces(Span line);
  void HandlePiece(Span piece);
  struct ReportSink;
  static void ParseLines(std::string_view bytes, MarkerIndex &index, std::vector<ParsedLine> &lines);
  static void ParseLine(std::string_view piece, uint8_t markers, ParsedLine &parsed);
  void ReadLine(const ParsedLine &line);
  void ApplyStatus(bool start, std::string_view text);
  void SetStatus(std::string text);

  UsageReport report_;
  PendingRequest pending_;
  bool in_request_ = false;
  bool authorized_ = false;
  // The part of a line cut by the end of a slice: at most one piece, one
  // more character and a carriage return, with room for padding.
  static constexpr size_t kCarryChars = kPieceChars + 2;
  char carry_[kCarryChars] = {};
  size_t carry_size_ = 0;
  bool line_started_ = false;  // pieces of the current line already handled
  PaddedSlicer slicer_;  // padded copies of what Feed is given
  MarkerIndex own_index_;
  MarkerIndex *index_ = nullptr;  // of the block being read
  bool may_hold_zero_ = false;    // the block holds a zero byte
  bool text_ended_ = false;       // a Ctrl-Z was read
};

UsageReport ReadLogText(std::string_view bytes);

// Reads the log file at `path`. Returns false, with the system's reason in
// `error`, when it cannot be opened or read; `report` is then untouched.
bool ReadLogFile(const std::string &path, UsageReport &report, std::string &error);

}  // namespace kiv::winlog
