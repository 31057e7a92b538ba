// The report of the "Server Log" page: how its rows are listed and what
// Save as writes. The log is read by the Windows reading (win_log.h), and
// the page keeps that reading's own compact records (times as numbers,
// names as numbers in its name pool): each cell's text is made when the
// list asks for it, and Save as makes the same texts again, line by line,
// so a long log costs memory for its records only. No window code here,
// so the rules run natively.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "save_file_api.h"
#include "win_log.h"

namespace kiv::windows {

// The rows of the page's list, one per record of a reading in the order
// the records were made: user, machine and software cut to 99 characters,
// start, stop or time-out, and duration, each time column left empty where
// the record has no such time. A row's texts are made from its record when
// asked for, with one time formatter for the whole report, so the list and
// Save as give the same bytes.
class ReportRows {
 public:
  ReportRows() = default;
  explicit ReportRows(kiv::winlog::UsageReport report) : report_(std::move(report)) {}

  int Count() const { return static_cast<int>(report_.Records().size()); }
  // What column `column` (0 to 5) of row `row` shows; empty outside the
  // rows and columns.
  std::string Text(int row, int column) const;
  // The first row from `start` on whose user (column 0) is `text`, or
  // begins with it when `partial`, going on from row 0 when `wrap`; -1
  // when there is none. Letters A to Z match in either case, any other
  // character only itself.
  int Find(const std::string &text, int start, bool partial, bool wrap) const;
  // Appends the Save as line of row `row`: its six texts separated by
  // tabs, and a carriage return and line feed.
  void AppendSaveLine(std::string &out, int row) const;

 private:
  kiv::winlog::UsageReport report_;
  // Learns the zone's offsets as rows are shown; the texts stay those of
  // the zone the C library reports.
  mutable kiv::LocalTimeFormatter clock_;
};

// Every Save as line of `rows`, for the tests.
std::string SaveText(const ReportRows &rows);

// The six columns of the report list, left to right.
struct LogColumn {
  const char *title;
  int defaultWidth;  // pixels
};
inline constexpr LogColumn kLogColumns[] = {{"User", 90},  {"Machine", 90},       {"Software", 90},
                                            {"Start", 70}, {"Stop/Time-out", 70}, {"Duration", 80}};

// The width a column is made with: the saved one when above 0.
inline int ColumnWidth(std::size_t column, std::int32_t saved) {
  return saved > 0 ? static_cast<int>(saved) : kLogColumns[column].defaultWidth;
}

// What one Refresh of the page found in the log file.
struct LogPageReading {
  bool opened = false;     // false: the file could not be opened
  std::string statusLine;  // the start and shutdown text, or the empty-log text
  kiv::winlog::UsageReport report;
};

// Gives the log's next bytes: at most `room` of them at `buffer`, their
// count in `got` (0 at the end of the log); false on a read error.
using LogBytesSource = std::function<bool(char *buffer, std::size_t room, std::size_t &got)>;

// Reads the log file at `path` for the page.
LogPageReading ReadLogForPage(const std::string &path);
// Reads the log that `read` gives, which is open. A read error ends the
// reading as the end of the file would, after the last line read whole
// before it: the page lists what was read up to there.
LogPageReading ReadLogForPage(const LogBytesSource &read);

enum class SaveResult { kSaved, kNotOpened, kFailed };

// Writes the Save as lines to the file at `path`, created or replaced. The
// lines go to a new file beside it, which takes the old file's place once
// it is whole, so a save cut short (a full disk, the program ended) leaves
// the old file as it was and no new file behind. What must keep being what
// it is (a device, a pipe, a link, a file with other names too), and a
// file whose folder takes no new file or that cannot be replaced, is
// written where it is, emptied first. kNotOpened when the target cannot be
// opened for writing (nothing written); kFailed, with the system's reason
// in `reason`, when writing or closing failed.
SaveResult SaveReport(SaveFileApi &files, const ReportRows &rows, const std::string &path, std::string &reason);

}  // namespace kiv::windows
