// libFuzzer target: arbitrary bytes through both readings of the server
// log, whole, in slices, in blocks as kiv_report's threads read them and
// through kiv_report's threads themselves, and through every text of their
// reports, also as kiv_report's threads write them. Every way of reading
// and writing must give the same bytes. The summary's history, the other
// consumer of the same reading, must be the same from the text and from a
// file read on threads, and (with the start lines taken out, so that the
// log is one server run) hold the report's records; its summary by day is
// written in every format, as kiv_report --summary --by day does (ranges
// past its bound of periods refused), so that inputs whose summary costs
// too much time or memory are found (run with -timeout and -rss_limit_mb).
// Times are shown in a zone with daylight-saving changes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>
#include "log_markers.h"
#include "parallel_report.h"

#include "command_line.h"
#include "report_output.h"
#include "summary_figures.h"
#include "summary_history.h"
#include "summary_output.h"
#include "unix_log.h"
#include "win_log.h"

namespace {

// Slices of `bytes` whose sizes come from its first byte.
template <typename Reader>
auto ReadInSlices(std::string_view bytes, size_t slice) {
  Reader reader;
  for (size_t at = 0; at < bytes.size(); at += slice) reader.Feed(bytes.substr(at, slice));
  return reader.Finish();
}

// Reads as kiv_report's threads do: blocks of `slice` bytes cut after
// their last line feed; blocks of whole lines are cut out ahead
// (ParseBlock) and read from their lines, others are fed as bytes.
template <typename Reader, typename ParsedBlock>
auto ReadAsThreadsDo(std::string_view bytes, size_t slice) {
  Reader reader;
  std::string tail;
  bool at_line_start = true;
  char before = '\n';  // the byte before the block
  size_t at = 0;
  ParsedBlock parsed;
  for (;;) {
    const size_t take = std::min(slice, bytes.size() - at);
    std::string block = tail + std::string(bytes.substr(at, take));
    at += take;
    const bool end = at == bytes.size();
    size_t keep = block.size();
    if (!end) {
      const size_t feed = block.rfind('\n');
      if (feed != std::string::npos) keep = feed + 1;
    }
    const bool ends_at_feed = keep > 0 && block[keep - 1] == '\n';
    const bool whole_lines = at_line_start && (ends_at_feed || end);
    tail = block.substr(keep);
    at_line_start = ends_at_feed;
    block.resize(keep);
    kiv::PaddedBuffer buffer(block.size());
    if (!block.empty()) std::memcpy(buffer.Data(), block.data(), block.size());
    buffer.ByteBefore() = before;
    if (whole_lines) {
      kiv::MarkerIndex index;
      Reader::ParseBlock(buffer.Lines(0, block.size(), end), index, parsed);
      reader.ReadParsed(parsed);
    } else {
      reader.FeedPadded(buffer.Bytes(0, block.size()));
    }
    if (!block.empty()) before = block.back();
    if (end) break;
  }
  return reader.Finish();
}

// Reads through kiv_report's reading threads, in blocks and with workers
// as `shape` says, from a stream or (`from_file`) a regular file, whose
// blocks the workers read themselves.
template <typename Reader, typename ParsedBlock>
auto ReadOnThreads(std::string_view bytes, const kiv::Parallelism &shape, bool from_file) {
  Reader reader;
  std::string error;
  std::FILE *stream = nullptr;
  if (from_file) {
    stream = std::tmpfile();
    if (stream == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size() ||
        std::fflush(stream) != 0) {
      std::abort();
    }
    std::rewind(stream);
  } else {
    stream =
        bytes.empty() ? std::fopen("/dev/null", "rb") : fmemopen(const_cast<char *>(bytes.data()), bytes.size(), "rb");
  }
  if (stream == nullptr) std::abort();
  if (!kiv::ReadStreamInParallel<Reader, ParsedBlock>(stream, reader, error, shape)) std::abort();
  std::fclose(stream);
  return reader.Finish();
}

// What `write(stream)` writes.
template <typename Write>
std::string Written(Write write) {
  char *text = nullptr;
  size_t size = 0;
  std::FILE *stream = open_memstream(&text, &size);
  if (stream == nullptr || !write(stream)) std::abort();
  std::fclose(stream);
  std::string written(text, size);
  std::free(text);
  return written;
}

void Check(bool same, const char *what) {
  if (!same) {
    std::fprintf(stderr, "slices changed the %s\n", what);
    std::abort();
  }
}

// A file of this process for the readings of files.
std::string scratch_path;

bool SameHistory(const kiv::summary::History &a, const kiv::summary::History &b) {
  if (a.uses.size() != b.uses.size() || a.denials.size() != b.denials.size() || a.first != b.first ||
      a.last != b.last) {
    return false;
  }
  for (size_t i = 0; i < a.uses.size(); ++i) {
    const kiv::summary::Use &x = a.uses[i], &y = b.uses[i];
    if (x.start != y.start || x.stop != y.stop || x.expire != y.expire || x.seen != y.seen || x.closed != y.closed ||
        x.how_closed != y.how_closed || a.names.Name(x.user) != b.names.Name(y.user) ||
        a.names.Name(x.machine) != b.names.Name(y.machine) || a.names.Name(x.software) != b.names.Name(y.software)) {
      return false;
    }
  }
  for (size_t i = 0; i < a.denials.size(); ++i) {
    const kiv::summary::Denial &x = a.denials[i], &y = b.denials[i];
    if (x.time != y.time || a.names.Name(x.user) != b.names.Name(y.user) ||
        a.names.Name(x.software) != b.names.Name(y.software)) {
      return false;
    }
  }
  return true;
}

// The history of one server run holds the report's records: the same uses
// in the same order, and each ends where its record does.
template <typename Report>
bool HistoryHoldsRecords(const kiv::summary::History &history, const Report &report) {
  const auto &records = report.Records();
  if (history.uses.size() != records.size()) return false;
  for (size_t i = 0; i < records.size(); ++i) {
    const kiv::summary::Use &use = history.uses[i];
    const auto &record = records[i];
    if (use.start != record.start || use.stop != record.stop || use.expire != record.expire ||
        history.names.Name(use.user) != report.Name(record.user) ||
        history.names.Name(use.machine) != report.Name(record.machine) ||
        history.names.Name(use.software) != report.Name(record.software)) {
      return false;
    }
    int64_t end = 0;
    const kiv::summary::UseEnd how = history.EndOf(use, end);
    if (record.stop > 0 && (how != kiv::summary::UseEnd::kStopped || end != record.stop)) return false;
    if (record.stop <= 0 && record.expire > 0 && (how != kiv::summary::UseEnd::kTimedOut || end != record.expire)) {
      return false;
    }
  }
  return true;
}

// The summary of `history` by day in every format, written as it is made;
// each part handed on is bounded, and something is written.
void CheckSummaries(const kiv::summary::History &history) {
  using namespace kiv::summary;
  SummaryOptions options;
  options.by = Period::kDay;
  options.chart_buckets = 480;
  const Summary summary = Summarize(history, options);
  if (CountPeriods(summary, options) > kiv::cli::kMostPeriods) return;
  for (Format format : {Format::kText, Format::kCsv, Format::kJson, Format::kHtml}) {
    size_t bytes = 0;
    const auto writer = SummaryWriter::For(format, history.names, {}, [&bytes](std::string_view part) {
      bytes += part.size();
      return true;
    });
    PeriodSweep sweep(history, summary, options);
    writer->Begin(summary, sweep.Count());
    for (PeriodFigures period; sweep.Next(period);) writer->Period(period);
    if (!writer->End() || bytes == 0) std::abort();
  }
}

// The summary's history in both readings: from the text, from a file on
// threads, and of the log with its start lines taken out against the
// report of that log.
void CheckHistories(std::string_view bytes, const kiv::Parallelism &shape) {
  using kiv::summary::LogStyle;
  std::FILE *file = std::fopen(scratch_path.c_str(), "wb");
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0) {
    std::abort();
  }
  // A start line's colon made a semicolon: the same bytes, one server run.
  std::string one_run(bytes);
  constexpr std::string_view kStart = "Start at     :";
  for (size_t at = 0; (at = one_run.find(kStart, at)) != std::string::npos; at += kStart.size()) {
    one_run[at + kStart.size() - 1] = ';';
  }
  for (LogStyle style : {LogStyle::kUnix, LogStyle::kWindows}) {
    const kiv::summary::History from_text = kiv::summary::HistoryOfTexts({bytes}, style);
    kiv::summary::History from_file;
    std::string error;
    std::vector<std::string> notes;
    if (!kiv::summary::ReadHistory({scratch_path}, style, from_file, error, notes, shape)) std::abort();
    Check(SameHistory(from_text, from_file), "summary's history (reading threads)");
    if (style == LogStyle::kUnix) CheckSummaries(from_text);
    const kiv::summary::History run = kiv::summary::HistoryOfTexts({one_run}, style);
    if (style == LogStyle::kUnix) {
      Check(HistoryHoldsRecords(run, kiv::unixlog::ReadLogText(one_run)), "summary's uses (Unix records)");
    } else {
      Check(HistoryHoldsRecords(run, kiv::winlog::ReadLogText(one_run)), "summary's uses (Windows records)");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  char path[] = "/tmp/log_reading_fuzz.XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) std::abort();
  close(fd);
  scratch_path = path;
  std::atexit([] { std::remove(scratch_path.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  const size_t slice = size == 0 ? 1 : 1 + data[0] % 64;
  // Small blocks and ranges, so that short inputs still pass between
  // several threads.
  kiv::Parallelism shape;
  shape.block_bytes = slice * 5;
  shape.workers = 1 + (size > 1 ? data[1] % 4 : 0);
  shape.range_records = 1 + (size > 2 ? data[2] % 8 : 0);
  const bool from_file = size > 3 && (data[3] & 1) != 0;

  const kiv::unixlog::UsageReport unix_whole = kiv::unixlog::ReadLogText(bytes);
  const kiv::unixlog::UsageReport unix_sliced = ReadInSlices<kiv::unixlog::LogReader>(bytes, slice);
  const kiv::unixlog::UsageReport unix_threads =
      ReadAsThreadsDo<kiv::unixlog::LogReader, kiv::unixlog::ParsedBlock>(bytes, slice * 3);
  Check(unix_whole.StatusText() == unix_threads.StatusText(), "Unix status (threads)");
  Check(unix_whole.StatusText() == unix_sliced.StatusText(), "Unix status");
  Check(unix_whole.Records().size() == unix_sliced.Records().size(), "Unix records");
  std::string unix_rows;
  unix_whole.ForEachRow([&](std::string_view row) {
    if (row.size() > kiv::unixlog::kRowBytes) std::abort();
    unix_rows.append(row).push_back('\n');
  });
  std::string unix_sliced_rows;
  unix_sliced.ForEachRow([&](std::string_view row) { unix_sliced_rows.append(row).push_back('\n'); });
  Check(unix_rows == unix_sliced_rows, "Unix rows");
  std::string unix_thread_rows;
  unix_threads.ForEachRow([&](std::string_view row) { unix_thread_rows.append(row).push_back('\n'); });
  Check(unix_rows == unix_thread_rows, "Unix rows (threads)");
  const kiv::unixlog::UsageReport unix_parallel =
      ReadOnThreads<kiv::unixlog::LogReader, kiv::unixlog::ParsedBlock>(bytes, shape, from_file);
  Check(unix_whole.StatusText() == unix_parallel.StatusText(), "Unix status (reading threads)");
  Check(unix_rows == Written([&](std::FILE *out) { return unix_parallel.WriteRows(out); }),
        "Unix rows (reading threads)");
  Check(unix_rows == Written([&](std::FILE *out) { return kiv::WriteUnixRows(unix_whole, out, shape); }),
        "Unix rows (writing threads)");

  const kiv::winlog::UsageReport win_whole = kiv::winlog::ReadLogText(bytes);
  const kiv::winlog::UsageReport win_sliced = ReadInSlices<kiv::winlog::LogReader>(bytes, slice);
  const kiv::winlog::UsageReport win_threads =
      ReadAsThreadsDo<kiv::winlog::LogReader, kiv::winlog::ParsedBlock>(bytes, slice * 3);
  Check(win_whole.StatusLine() == win_threads.StatusLine(), "Windows status (threads)");
  Check(win_whole.Records().size() == win_threads.Records().size(), "Windows records (threads)");
  Check(win_whole.StatusLine() == win_sliced.StatusLine(), "Windows status");
  Check(win_whole.Records().size() == win_sliced.Records().size(), "Windows records");
  if (win_whole.StatusText().size() > kiv::winlog::kStatusChars) std::abort();
  const std::string win_lines = Written([&](std::FILE *out) { return win_whole.WriteSaveFile(out); });
  const kiv::winlog::UsageReport win_parallel =
      ReadOnThreads<kiv::winlog::LogReader, kiv::winlog::ParsedBlock>(bytes, shape, from_file);
  Check(win_whole.StatusLine() == win_parallel.StatusLine(), "Windows status (reading threads)");
  Check(win_lines == Written([&](std::FILE *out) { return win_parallel.WriteSaveFile(out); }),
        "Windows lines (reading threads)");
  Check(win_lines == Written([&](std::FILE *out) { return kiv::WriteWindowsLines(win_whole, out, shape); }),
        "Windows lines (writing threads)");
  for (size_t i = 0; i < win_whole.Records().size(); ++i) {
    const std::string line = kiv::winlog::SaveLine(win_whole.Columns(win_whole.Records()[i]));
    Check(line == kiv::winlog::SaveLine(win_sliced.Columns(win_sliced.Records()[i])), "Windows lines");
    Check(line == kiv::winlog::SaveLine(win_threads.Columns(win_threads.Records()[i])), "Windows lines (threads)");
  }
  CheckHistories(bytes, shape);
  return 0;
}
