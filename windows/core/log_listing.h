// The records of the "Server Log" page and how they are listed and saved.
// The log is read by the Windows reading (win_log.h); the page keeps its
// own copy of each record, because listing changes the record: its names
// are cut to 99 characters and it remembers the three time texts it was
// listed with, which is what Save as writes. No window code here: the list
// control is reached through ReportList, so the rules run natively.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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
  // The texts last put into columns 3, 4 and 5; empty until then.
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

// The report list the records are put into: the page's list control, or a
// fake in the tests.
class ReportList {
 public:
  virtual ~ReportList() = default;
  // Adds an item at `index` with `text` in column 0; false when refused.
  virtual bool InsertItem(int index, const std::string &text) = 0;
  virtual void SetItemText(int item, int column, const std::string &text) = 0;
};

// Lists one record as item `index`: cuts its names to 99 characters, fills
// the six columns and keeps the texts of columns 3 to 5 in the record. A
// refused item ends the listing of this record at once (its user already
// cut, the rest as it was). Returns whether the item was added.
bool ListRecord(UsageRecord &record, int index, ReportList &list, kiv::LocalTimeFormatter &clock);

// Lists every record in order, after the items `list` already holds
// (`firstIndex` of them). Returns how many items were added.
int ListRecords(UsageRecordList &records, ReportList &list, int firstIndex = 0);

// The Save as line of a record, with its carriage return and line feed:
// the six texts as the last listing left them, separated by tabs.
void AppendSaveLine(std::string &out, const UsageRecord &record);
std::string SaveText(const UsageRecordList &records);

// The six columns of the report list, left to right.
struct LogColumn {
  const char *title;
  int defaultWidth;  // pixels
};
inline constexpr LogColumn kLogColumns[] = {{"User", 90},         {"Machine", 90},      {"Software", 90},
                                            {"Start", 70},        {"Stop/Time-out", 70}, {"Duration", 80}};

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
