#include "log_listing.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "log_text.h"

namespace norvane {
namespace {

constexpr std::size_t kNameChars = kiv::winlog::kNameChars;
const std::string kNoText;

void CutName(std::string &name) {
  if (name.size() > kNameChars) name.resize(kNameChars);
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `name` is `text`, or begins with it when `partial`, either case.
bool NameMatches(const std::string &name, const std::string &text, bool partial) {
  if (partial ? name.size() < text.size() : name.size() != text.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (AsciiLower(name[i]) != AsciiLower(text[i])) return false;
  return true;
}

}  // namespace

UsageRecordList::UsageRecordList(UsageRecordList &&other) noexcept
    : head_(std::exchange(other.head_, nullptr)),
      tail_(std::exchange(other.tail_, nullptr)),
      count_(std::exchange(other.count_, 0)) {}

UsageRecordList &UsageRecordList::operator=(UsageRecordList &&other) noexcept {
  if (this != &other) {
    Clear();
    head_ = std::exchange(other.head_, nullptr);
    tail_ = std::exchange(other.tail_, nullptr);
    count_ = std::exchange(other.count_, 0);
  }
  return *this;
}

UsageRecordList UsageRecordList::FromReport(const kiv::winlog::UsageReport &report) {
  UsageRecordList list;
  for (const kiv::winlog::UsageRecord &read : report.Records()) {
    UsageRecord record;
    record.id = read.id;
    record.start = read.start;
    record.stop = read.stop;
    record.expire = read.expire;
    record.user = report.Name(read.user);
    record.machine = report.Name(read.machine);
    record.software = report.Name(read.software);
    list.Append(std::move(record));
  }
  return list;
}

void UsageRecordList::Append(UsageRecord record) {
  auto *made = new UsageRecord(std::move(record));
  made->next = nullptr;
  if (tail_)
    tail_->next = made;
  else
    head_ = made;
  tail_ = made;
  ++count_;
}

void UsageRecordList::Clear() {
  while (head_) {
    UsageRecord *next = head_->next;
    delete head_;
    head_ = next;
  }
  tail_ = nullptr;
  count_ = 0;
}

LogPageReading ReadLogForPage(const std::string &path) {
  LogPageReading reading;
  kiv::winlog::UsageReport report;
  std::string error;
  if (!kiv::winlog::ReadLogFile(path, report, error)) return reading;
  reading.opened = true;
  reading.statusLine = report.StatusLine();
  reading.records = UsageRecordList::FromReport(report);
  return reading;
}

void ListRecord(UsageRecord &record, kiv::LocalTimeFormatter &clock) {
  CutName(record.user);
  CutName(record.machine);
  CutName(record.software);
  record.startText = record.start > 0 ? clock.Text(record.start) : std::string();
  record.stopText.clear();
  if (record.stop > 0 || record.expire > 0) {
    record.stopText = clock.Text(record.stop > 0 ? record.stop : record.expire);
    if (record.stop <= 0) record.stopText += " [Time-out]";
  }
  record.durationText.clear();
  if (record.stop > record.start || record.expire > record.start) {
    const std::int64_t end = record.stop > 0 ? record.stop : record.expire;
    record.durationText = kiv::DurationText(kiv::Span32(end, record.start));
  }
}

const std::string &ColumnText(const UsageRecord &record, int column) {
  switch (column) {
    case 0:
      return record.user;
    case 1:
      return record.machine;
    case 2:
      return record.software;
    case 3:
      return record.startText;
    case 4:
      return record.stopText;
    case 5:
      return record.durationText;
    default:
      return kNoText;
  }
}

ReportRows::ReportRows(UsageRecordList &records) {
  kiv::LocalTimeFormatter clock;  // fresh for each listing: the zone may have changed
  rows_.reserve(records.Count());
  for (UsageRecord *record = records.Head(); record; record = record->next) {
    ListRecord(*record, clock);
    rows_.push_back(record);
  }
}

const std::string &ReportRows::Text(int row, int column) const {
  if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return kNoText;
  return ColumnText(*rows_[static_cast<std::size_t>(row)], column);
}

int ReportRows::Find(const std::string &text, int start, bool partial, bool wrap) const {
  const int count = Count();
  if (start < 0) start = 0;
  for (int row = start; row < count; ++row)
    if (NameMatches(rows_[static_cast<std::size_t>(row)]->user, text, partial)) return row;
  if (wrap)
    for (int row = 0; row < start && row < count; ++row)
      if (NameMatches(rows_[static_cast<std::size_t>(row)]->user, text, partial)) return row;
  return -1;
}

void AppendSaveLine(std::string &out, const UsageRecord &record) {
  for (const std::string *field :
       {&record.user, &record.machine, &record.software, &record.startText, &record.stopText}) {
    out += *field;
    out += '\t';
  }
  out += record.durationText;
  out += "\r\n";
}

std::string SaveText(const UsageRecordList &records) {
  std::string text;
  for (const UsageRecord *record = records.Head(); record; record = record->next) AppendSaveLine(text, *record);
  return text;
}

SaveResult SaveReport(const UsageRecordList &records, const std::string &path, std::string &reason) {
  // Binary mode with the line ends written out gives what a text stream
  // writes on Windows, on every platform the tests run on.
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (!file) return SaveResult::kNotOpened;
  constexpr std::size_t kChunk = 1 << 16;
  std::string chunk;
  chunk.reserve(kChunk + 1024);
  bool written = true;
  int error = 0;
  auto flush = [&] {
    if (written && !chunk.empty() && std::fwrite(chunk.data(), 1, chunk.size(), file) != chunk.size()) {
      written = false;
      error = errno;
    }
    chunk.clear();
  };
  for (const UsageRecord *record = records.Head(); record && written; record = record->next) {
    AppendSaveLine(chunk, *record);
    if (chunk.size() >= kChunk) flush();
  }
  flush();
  if (written && std::fflush(file) != 0) {
    written = false;
    error = errno;
  }
  if (std::fclose(file) != 0 && written) {
    written = false;
    error = errno;
  }
  if (written) return SaveResult::kSaved;
  reason = std::strerror(error != 0 ? error : EIO);
  return SaveResult::kFailed;
}

}  // namespace norvane
