#include "log_listing.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace norvane {
namespace {

std::string_view CutName(std::string_view name) { return name.substr(0, kiv::winlog::kNameChars); }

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
  LogPageReading reading;
  std::string error;
  if (!kiv::winlog::ReadLogFile(path, reading.report, error)) return reading;
  reading.opened = true;
  reading.statusLine = reading.report.StatusLine();
  return reading;
}

std::string ReportRows::Text(int row, int column) const {
  if (row < 0 || row >= Count()) return {};
  const kiv::winlog::UsageRecord &record = report_.Records()[static_cast<std::size_t>(row)];
  switch (column) {
    case 0:
      return std::string(CutName(report_.Name(record.user)));
    case 1:
      return std::string(CutName(report_.Name(record.machine)));
    case 2:
      return std::string(CutName(report_.Name(record.software)));
    case 3:
      return report_.Columns(record, clock_).start;
    case 4:
      return report_.Columns(record, clock_).stop;
    case 5:
      return report_.Columns(record, clock_).duration;
    default:
      return {};
  }
}

int ReportRows::Find(const std::string &text, int start, bool partial, bool wrap) const {
  const int count = Count();
  const auto matches = [&](int row) {
    return NameMatches(CutName(report_.Name(report_.Records()[static_cast<std::size_t>(row)].user)), text, partial);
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

SaveResult SaveReport(const ReportRows &rows, const std::string &path, std::string &reason) {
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
  for (int row = 0; row < rows.Count() && written; ++row) {
    rows.AppendSaveLine(chunk, row);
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
