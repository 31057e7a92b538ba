// The Windows manager's reading of the server log and its usage report:
// records keyed by id, user and machine, the six column texts of each
// record, the status line and the tab-separated lines of Save as. Plain
// C++17 and the C library, so that the log page builds on it with
// mingw-w64 and the tests run it natively.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <memory>
#include <vector>

#include "log_markers.h"
#include "log_text.h"
#include "name_pool.h"
#include "record_index.h"

namespace kiv::winlog {

inline constexpr size_t kPieceChars = 254;   // one read of a line
inline constexpr size_t kStatusChars = 255;  // status text
inline constexpr size_t kNameChars = 99;     // names as listed and saved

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
  void Commit(const PendingRequest &request);
  void Expire(int32_t id, std::string_view user, std::string_view machine, int32_t time);

  std::vector<UsageRecord> records_;
  RecordIndex index_;  // by id, user and machine
  NamePool names_;
  std::string status_;
};

// The Save as line of one record, without its line end.
std::string SaveLine(const ColumnTexts &texts);

// What one piece of a line says, cut out of it without regard to the
// reader's state, so that lines can be cut out ahead (on other threads) and
// read in order later. The texts point into the line.
struct ParsedLine {
  uint8_t markers = 0;
  std::string_view status;  // start or shutdown line: its text after the cut
  bool expiry = false;      // expiry line whose parts could be cut
  int32_t expiry_id = 0, expiry_time = 0;
  std::string_view expiry_user, expiry_machine;
  uint8_t client_fields = 0;  // client line: 1 user, 2 and machine
  std::string_view user, machine;
  bool has_id = false, has_time = false;
  int32_t id = 0, time = 0;
  bool has_software = false;  // application line
  bool startup = false;
  std::string_view software;
};

// Reads log bytes as the Windows manager does: "\r\n" read as "\n", lines
// longer than 254 characters taken in pieces of 254, a last line without
// line feed counted, a zero byte ending a piece's text, leading white space
// removed. Feed the bytes in any slices, then call Finish once.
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
  static void ParseBlock(std::string_view bytes, MarkerIndex &index, std::vector<ParsedLine> &lines);
  // Reads lines cut out by ParseBlock, as Feed reads their bytes. Only
  // between blocks that begin at the start of a line.
  void ReadParsed(const std::vector<ParsedLine> &lines);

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
  static void ParseLine(std::string_view piece, uint8_t markers, ParsedLine &parsed);
  void ReadLine(const ParsedLine &line);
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
  std::unique_ptr<char[]> slice_;  // padded copy of what Feed is given
  MarkerIndex own_index_;
  MarkerIndex *index_ = nullptr;  // of the block being read
  bool may_hold_zero_ = false;    // the block holds a zero byte
};

UsageReport ReadLogText(std::string_view bytes);

// Reads the log file at `path`. Returns false, with the system's reason in
// `error`, when it cannot be opened or read; `report` is then untouched.
bool ReadLogFile(const std::string &path, UsageReport &report, std::string &error);

}  // namespace kiv::winlog
