#include "log_listing.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "padded_bytes.h"

namespace kiv::windows {
namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `name` is `text`, or begins with it when `partial`, either case.
bool NameMatches(std::string_view name, const std::string &text, bool partial) {
  if (partial ? name.size() < text.size() : name.size() != text.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (AsciiLower(name[i]) != AsciiLower(text[i])) return false;
  return true;
}

}  // namespace

LogPageReading ReadLogForPage(const std::string &path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return {};
  return ReadLogForPage([&file](char *buffer, std::size_t room, std::size_t &got) {
    got = std::fread(buffer, 1, room, file.get());
    return got > 0 || !std::ferror(file.get());
  });
}

// The bytes are given to the reader in whole lines, so that what a read
// error cuts off is the line it interrupted; the start of a line waits at
// the buffer's start for the rest. A buffer without a line end is given
// whole: the reading takes such a line in pieces anyway.
LogPageReading ReadLogForPage(const LogBytesSource &read) {
  constexpr std::size_t kBufferBytes = std::size_t{1} << 20;
  static_assert(kBufferBytes < (std::size_t{1} << 29), "the reader takes blocks below 512 MiB");
  kiv::PaddedBuffer buffer(kBufferBytes);
  kiv::winlog::LogReader reader;
  std::size_t held = 0;
  for (;;) {
    std::size_t got = 0;
    const bool ok = read(buffer.Data() + held, kBufferBytes - held, got);
    const std::size_t filled = held + got;
    std::size_t lineEnd = filled;
    while (lineEnd > 0 && buffer.Data()[lineEnd - 1] != '\n') --lineEnd;
    // A read error ends at the last line end; so does a read that leaves
    // a line unfinished, unless the buffer is full of one line.
    const bool toLineEnd = !ok || (got > 0 && (lineEnd > 0 || filled < kBufferBytes));
    const std::size_t fed = toLineEnd ? lineEnd : filled;
    if (fed > 0) reader.FeedPadded(buffer.Bytes(0, fed));
    if (!ok || got == 0) break;
    held = filled - fed;
    std::memmove(buffer.Data(), buffer.Data() + fed, held);
  }
  LogPageReading reading;
  reading.opened = true;
  reading.report = reader.Finish();
  reading.statusLine = reading.report.StatusLine();
  return reading;
}

std::string ReportRows::Text(int row, int column) const {
  if (row < 0 || row >= Count() || column < 0 || column >= kiv::winlog::kColumnCount) return {};
  return report_.ColumnText(report_.Records()[static_cast<std::size_t>(row)], static_cast<kiv::winlog::Column>(column),
                            clock_);
}

int ReportRows::Find(const std::string &text, int start, bool partial, bool wrap) const {
  const int count = Count();
  const auto matches = [&](int row) {
    char user[kiv::winlog::UsageReport::kColumnRoom];
    const char *end =
        report_.WriteColumn(user, report_.Records()[static_cast<std::size_t>(row)], kiv::winlog::Column::kUser, clock_);
    return NameMatches(std::string_view(user, static_cast<std::size_t>(end - user)), text, partial);
  };
  if (start < 0) start = 0;
  for (int row = start; row < count; ++row)
    if (matches(row)) return row;
  if (wrap)
    for (int row = 0; row < start && row < count; ++row)
      if (matches(row)) return row;
  return -1;
}

void ReportRows::AppendSaveLine(std::string &out, int row) const {
  report_.AppendSaveLine(out, report_.Records()[static_cast<std::size_t>(row)], clock_);
  out += "\r\n";
}

std::string SaveText(const ReportRows &rows) {
  std::string text;
  for (int row = 0; row < rows.Count(); ++row) rows.AppendSaveLine(text, row);
  return text;
}

namespace {

// Writes every Save as line to `file`, 64 KiB at a time, and closes it;
// false, with the reason of the first failure, when a write or the close
// failed.
bool WriteLines(SaveFileApi &files, SaveFileApi::File file, const ReportRows &rows, std::string &reason) {
  constexpr std::size_t kChunk = 1 << 16;
  std::string chunk;
  chunk.reserve(kChunk + 1024);
  bool written = true;
  for (int row = 0; row < rows.Count() && written; ++row) {
    rows.AppendSaveLine(chunk, row);
    if (chunk.size() < kChunk) continue;
    written = files.Write(file, chunk.data(), chunk.size());
    chunk.clear();
  }
  if (written && !chunk.empty()) written = files.Write(file, chunk.data(), chunk.size());
  if (!written) reason = files.LastError();
  if (!files.Close(file) && written) {
    written = false;
    reason = files.LastError();
  }
  return written;
}

}  // namespace

SaveResult SaveReport(SaveFileApi &files, const ReportRows &rows, const std::string &path, std::string &reason) {
  using Target = SaveFileApi::Target;
  const Target target = files.Examine(path);
  if (target == Target::kUnopenable) return SaveResult::kNotOpened;
  if (target != Target::kInPlace) {
    std::string temporary;
    if (const SaveFileApi::File file = files.CreateBeside(path, temporary)) {
      if (!WriteLines(files, file, rows, reason)) {
        files.Remove(temporary);
        return SaveResult::kFailed;
      }
      if (files.Replace(temporary, path, target == Target::kFile)) return SaveResult::kSaved;
      files.Remove(temporary);
    }
  }
  const SaveFileApi::File file = files.OpenForWriting(path);
  if (!file) return SaveResult::kNotOpened;
  return WriteLines(files, file, rows, reason) ? SaveResult::kSaved : SaveResult::kFailed;
}

}  // namespace kiv::windows
