// The Windows manager's reading of the server log and its usage report:
// records keyed by id, user and machine, the six column texts of each
// record, the status line and the tab-separated lines of Save as. What the
// reading shares with the Unix one is the engine of log_engine.h; this
// holds what is the Windows manager's own. Plain C++17 and the C library,
// so that the log page builds on it with mingw-w64 and the tests run it
// natively.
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

#include "log_engine.h"
#include "log_text.h"

namespace kiv::winlog {

inline constexpr size_t kPieceChars = 254;   // one read of a line
inline constexpr size_t kStatusChars = 255;  // status text
inline constexpr size_t kNameChars = 99;     // names as listed and saved
// Ctrl-Z: a stream in text mode ends at it, and so does the reading.
inline constexpr char kEndOfText = logengine::kCtrlZ;

// Status line texts of the log page.
inline constexpr std::string_view kOpenFailedStatus = "Open server log file failed";
inline constexpr std::string_view kOpenOkayStatus = "Open server log file okay";
inline constexpr std::string_view kEmptyStatus = "The log file is empty or it is in unrecognized format";

// One license use. Times are seconds since the epoch, 0 meaning none, as
// the log's 32-bit numbers give them (the page widens them to its own
// 64-bit record); the names are numbers in the report's name pool, uncut.
// Kept small: a long log makes millions of them.
struct UsageRecord {
  int32_t id = 0;
  int32_t start = 0;
  int32_t stop = 0;
  int32_t expire = 0;
  uint32_t user = 0;
  uint32_t machine = 0;
  uint32_t software = 0;
};

// The six columns of a record, in the order the page lists them and Save
// as writes them.
enum class Column : int { kUser, kMachine, kSoftware, kStart, kStop, kDuration };
inline constexpr int kColumnCount = 6;

// The six column texts of a record, as UsageReport::WriteColumn makes them.
struct ColumnTexts {
  std::string user, machine, software, start, stop, duration;
};

// The result of one reading: records unique by id, user and machine, in
// the order of their first commit, and the status text (empty when the
// log has neither a start nor a shutdown line).
struct WindowsReading;
class UsageReport : public logengine::RecordBook<UsageRecord, WindowsReading> {
 public:
  UsageReport() : RecordBook(std::string()) {}

  // What the status line shows once the log has been read.
  std::string StatusLine() const;

  // The most bytes a column's text takes: a name cut to 99 characters.
  static constexpr size_t kColumnRoom = kNameChars;
  // Writes the text of `column` of `record` at `out`, which has room for
  // kColumnRoom bytes (no terminator), and returns its end: the name cut
  // to 99 characters; the start; the stop, or else the time-out followed
  // by " [Time-out]"; the duration up to the stop or time-out. A time the
  // record lacks, and a duration of 0 or less, leave the column empty.
  // The one maker of the texts the page lists and Save as writes.
  char *WriteColumn(char *out, const UsageRecord &record, Column column, LocalTimeFormatter &clock) const;
  std::string ColumnText(const UsageRecord &record, Column column, LocalTimeFormatter &clock) const;

  ColumnTexts Columns(const UsageRecord &record, LocalTimeFormatter &clock) const;
  ColumnTexts Columns(const UsageRecord &record) const;
  // Appends the Save as line of `record`, without its line end: the six
  // column texts separated by tabs.
  void AppendSaveLine(std::string &out, const UsageRecord &record, LocalTimeFormatter &clock) const;
  // Writes one Save as line per record, each ended by "\r\n" (write to a
  // binary stream). Returns false when a write failed.
  bool WriteSaveFile(std::FILE *out) const;
};

// The Save as line of one record, without its line end.
std::string SaveLine(const ColumnTexts &texts);

// What the Windows reading does differently: the log read as a stream in
// text mode reads it ("\r\n" read as "\n", nothing from a Ctrl-Z on),
// lines longer than 254 characters taken in pieces of 254, leading white
// space removed before any test, fields cut at fixed indexes and from the
// last "]" or "-", records keyed by id, user and machine, and the status
// text replaced at each start.
struct WindowsReading {
  using Report = UsageReport;
  static constexpr size_t kPieceBytes = kPieceChars;
  static constexpr bool kDropsCarriageReturn = true;
  static constexpr bool kEndsAtCtrlZ = true;
  static constexpr bool kKeyedByNames = true;

  static void ParseLine(std::string_view piece, uint8_t markers, logengine::ParsedLine &parsed);
  static void ApplyStatus(std::string &status, bool start, std::string_view text);
};

// Reads log bytes as the Windows manager does. Feed the bytes in any
// slices, then call Finish once.
using LogReader = logengine::LogEngine<WindowsReading>;
using ParsedBlock = logengine::ParsedBlock;
using ParsedLine = logengine::ParsedLine;
using RequestView = logengine::RequestView;

UsageReport ReadLogText(std::string_view bytes);

// Reads the log file at `path`. Returns false, with the system's reason in
// `error`, when it cannot be opened or read; `report` is then untouched.
bool ReadLogFile(const std::string &path, UsageReport &report, std::string &error);

}  // namespace kiv::winlog

extern template class kiv::logengine::LogEngine<kiv::winlog::WindowsReading>;
