// The Unix manager's reading of the server log and its usage report: the
// records of one reading in the order they were made, the status text for
// the label above the report, and the text row of each record. What the
// reading shares with the Windows one is the engine of log_engine.h; this
// holds what is the Unix manager's own. No X or Motif in here; the Server
// Log tab lists and saves what this builds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "log_engine.h"
#include "log_text.h"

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

// The result of one reading. Records are unique by id and kept in the
// order of their first commit; the status text starts as "Server".
struct UnixReading;
class UsageReport : public logengine::RecordBook<UsageRecord, UnixReading> {
 public:
  UsageReport() : RecordBook("Server") {}

  // The row of `record`: user, machine, software, start, end, duration.
  std::string RowText(const UsageRecord &record) const;
  void AppendRow(std::string &out, const UsageRecord &record, LocalTimeFormatter &clock) const;
  // Calls `sink` with each row in record order (the text lives until the
  // next call).
  void ForEachRow(const std::function<void(std::string_view)> &sink) const;
  // Writes each row followed by "\n". Returns false when a write failed.
  bool WriteRows(std::FILE *out) const;
};

// What the Unix reading does differently: lines read as fgets with a
// 256-byte buffer reads them (pieces of at most 255 bytes, each handled as
// a line; one trailing line feed removed, a carriage return kept), fields
// cut from the first marker of their kind and held to the buffers' bounds,
// records keyed by id alone, and the status text accumulating.
struct UnixReading {
  using Report = UsageReport;
  static constexpr size_t kPieceBytes = unixlog::kPieceBytes;
  static constexpr bool kDropsCarriageReturn = false;
  static constexpr bool kEndsAtCtrlZ = false;
  static constexpr bool kKeyedByNames = false;

  static void ParseLine(std::string_view line, uint8_t markers, logengine::ParsedLine &parsed);
  static void ApplyStatus(std::string &status, bool start, std::string_view text);
};

// Reads log bytes as the Unix manager does. Feed the bytes in any slices,
// then call Finish once.
using LogReader = logengine::LogEngine<UnixReading>;
using ParsedBlock = logengine::ParsedBlock;
using ParsedLine = logengine::ParsedLine;
using RequestView = logengine::RequestView;

// The report of a log held in memory.
UsageReport ReadLogText(std::string_view bytes);

// Reads the log file at `path`. Returns false, with the system's reason in
// `error`, when it cannot be opened or read; `report` is then untouched.
bool ReadLogFile(const std::string &path, UsageReport &report, std::string &error);

}  // namespace kiv::unixlog

extern template class kiv::logengine::LogEngine<kiv::unixlog::UnixReading>;
