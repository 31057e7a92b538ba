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
#include <memory>
#include <vector>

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

// The request collected since the last "processing request" line.
struct PendingRequest {
  int32_t id = 0;
  int32_t time = 0;
  int32_t start = 0;
  BoundedText<kNameBytes> user, machine;
  BoundedText<kSoftwareBytes> software;
};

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
  void Commit(const PendingRequest &request);
  void Expire(int32_t id, int32_t time);

  std::vector<UsageRecord> records_;
  RecordIndex index_by_id_;
  NamePool names_;
  std::string status_ = "Server";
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

 private:
  void HandleLine(std::string_view line, uint8_t markers);
  void AppendStatus(std::string_view fixed, std::string_view line, std::string_view marker, size_t skip);
  void ExpiryLine(std::string_view line);
  void ClientLine(std::string_view line);
  void AppLine(std::string_view line);

  UsageReport report_;
  PendingRequest pending_;
  bool in_request_ = false;
  bool authorized_ = false;
  // The start of a piece cut by the end of a slice.
  char carry_[kPieceBytes] = {};
  size_t carry_size_ = 0;
  std::unique_ptr<char[]> slice_;  // padded copy of what Feed is given
  MarkerIndex index_;
};

// The report of a log held in memory.
UsageReport ReadLogText(std::string_view bytes);

// Reads the log file at `path`. Returns false, with the system's reason in
// `error`, when it cannot be opened or read; `report` is then untouched.
bool ReadLogFile(const std::string &path, UsageReport &report, std::string &error);

}  // namespace kiv::unixlog
