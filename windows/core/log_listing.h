// The records of the "Server Log" page and how they are listed and saved.
// The log is read by the Windows reading (win_log.h); the page keeps its
// own copy of each record, because listing changes the record: its names
// are cut to 99 characters and it remembers the three time texts it was
// listed with, which is what the list shows and Save as writes. No window
// code here, so the rules run natively.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "win_log.h"

namespace norvane {

// One license use as the page keeps it. Times are seconds since the epoch,
// 0 meaning none.
struct UsageRecord {
  std::int32_t id = 0;
  std::int64_t start = 0;
  std::int64_t stop = 0;
  std::int64_t expire = 0;
  std::string user, machine, software;
  // The texts columns 3, 4 and 5 show, kept by ListRecord; empty until then.
  std::string startText, stopText, durationText;
  UsageRecord *next = nullptr;
};

// The page's records, singly linked in the order they were made. It owns
// them and frees them one by one, however many there are. Movable, not
// copyable.
class UsageRecordList {
 public:
  UsageRecordList() = default;
  ~UsageRecordList() { Clear(); }
  UsageRecordList(const UsageRecordList &) = delete;
  UsageRecordList &operator=(const UsageRecordList &) = delete;
  UsageRecordList(UsageRecordList &&other) noexcept;
  UsageRecordList &operator=(UsageRecordList &&other) noexcept;

  // The records of a reading, names whole and no texts yet.
  static UsageRecordList FromReport(const kiv::winlog::UsageReport &report);

  void Append(UsageRecord record);
  void Clear();
  UsageRecord *Head() const { return head_; }
  std::size_t Count() const { return count_; }

 private:
  UsageRecord *head_ = nullptr;
  UsageRecord *tail_ = nullptr;
  std::size_t count_ = 0;
};

// Lists one record: cuts its names to 99 characters and keeps in it the
// texts of columns 3 to 5, each left empty where its column stays empty.
void ListRecord(UsageRecord &record, kiv::LocalTimeFormatter &clock);

// What column `column` (0 to 5) shows for a listed record; empty for any
// other column.
const std::string &ColumnText(const UsageRecord &record, int column);

// The rows of the page's list, each a listed record, in list order. The
// list view asks for every cell it paints, so a row is found by its index
// rather than by a walk along the records.
class ReportRows {
 public:
  ReportRows() = default;
  // Lists every record of `records` (ListRecord), one row each. The rows
  // refer to the records, which must outlive them.
  explicit ReportRows(UsageRecordList &records);

  int Count() const { return static_cast<int>(rows_.size()); }
  // What column `column` of row `row` shows; empty outside the rows.
  const std::string &Text(int row, int column) const;
  // The first row from `start` on whose user (column 0) is `text`, or
  // begins with it when `partial`, going on from row 0 when `wrap`; -1
  // when there is none. Letters A to Z match in either case, any other
  // character only itself.
  int Find(const std::string &text, int start, bool partial, bool wrap) const;

 private:
  std::vector<const UsageRecord *> rows_;
};

// The Save as line of a record, with its carriage return and line feed:
// the six texts as the last listing left them, separated by tabs.
void AppendSaveLine(std::string &out, const UsageRecord &record);
std::string SaveText(const UsageRecordList &records);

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
  bool opened = false;     // false: the file could not be opened or read
  std::string statusLine;  // the start and shutdown text, or the empty-log text
  UsageRecordList records;
};
LogPageReading ReadLogForPage(const std::string &path);

enum class SaveResult { kSaved, kNotOpened, kFailed };

// Writes the Save as lines to the file at `path`, created or emptied.
// kNotOpened when it cannot be opened (nothing written); kFailed, with the
// system's reason in `reason`, when writing or closing it failed.
SaveResult SaveReport(const UsageRecordList &records, const std::string &path, std::string &reason);

}  // namespace norvane
