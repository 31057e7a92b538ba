// kiv_report's reading and writing threads against the managers' one-thread
// reading and writing: the same bytes for both readings, with many workers
// on small blocks and ranges, in a zone whose offset changes, from a stream
// and from a regular file read from where its stream stands.
#include "parallel_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <tuple>

#include "report_output.h"
#include "test_logs.h"
#include "unix_log.h"
#include "win_log.h"

namespace kiv {
namespace {

using namespace kiv::testlog;

std::string Written(const std::function<bool(std::FILE *)> &write) {
  char *text = nullptr;
  size_t size = 0;
  std::FILE *stream = open_memstream(&text, &size);
  if (stream == nullptr) return "(no stream)";
  const bool ok = write(stream);
  std::fclose(stream);
  std::string written(text, size);
  std::free(text);
  return ok ? written : "(write failed)";
}

// Uses spread over two years, so that their times fall on both sides of
// daylight-saving changes; names and ids repeat, as in a real log.
std::string LogOfManyUses() {
  std::string log = "Start at     : Thu Dec 18 09:00:00 2025\n";
  for (int i = 1; i <= 6000; ++i) {
    const long time = 1735689600L + i * 10513L;
    const std::string user = "user" + std::to_string(i % 31), machine = "host" + std::to_string(i % 7);
    log += CheckOut(user, machine, i, time);
    if (i % 3 == 0) log += CheckIn(user, machine, i - 2, time + 3599);
    if (i % 11 == 0) log += Expiry(user, machine, std::to_string(i - 7) + "--" + std::to_string(time + 7200));
  }
  return log + "server shutdown @ Thu Dec 18 13:00:00 2025\n";
}

class ParallelReportTest : public ::testing::TestWithParam<std::tuple<const char *, bool>> {
 protected:
  void SetUp() override {
    setenv("TZ", std::get<0>(GetParam()), 1);
    tzset();
    log_ = LogOfManyUses();
    stream_ = OpenLog();
    ASSERT_NE(stream_, nullptr);
    shape_.workers = 4;
    shape_.block_bytes = 4093;  // cuts lines, so blocks of whole lines and of parts alternate
    shape_.range_records = 7;
  }
  void TearDown() override {
    if (stream_ != nullptr) std::fclose(stream_);
    setenv("TZ", "UTC", 1);
    tzset();
  }

  // The log as a stream in memory, or in a regular file after a line that
  // the stream has passed already.
  std::FILE *OpenLog() {
    if (!std::get<1>(GetParam())) return fmemopen(log_.data(), log_.size(), "rb");
    const std::string passed = "waiting for request (passed before the reading)\n";
    std::FILE *file = std::tmpfile();
    if (file == nullptr || std::fwrite(passed.data(), 1, passed.size(), file) != passed.size() ||
        std::fwrite(log_.data(), 1, log_.size(), file) != log_.size() || std::fflush(file) != 0 ||
        std::fseek(file, static_cast<long>(passed.size()), SEEK_SET) != 0) {
      if (file != nullptr) std::fclose(file);
      return nullptr;
    }
    return file;
  }

  std::string log_;
  std::FILE *stream_ = nullptr;
  Parallelism shape_;
};

TEST_P(ParallelReportTest, UnixReportIsTheOneThreadReport) {
  const unixlog::UsageReport alone = unixlog::ReadLogText(log_);
  ASSERT_GT(alone.Records().size(), 5000u);
  unixlog::LogReader reader;
  std::string error;
  ASSERT_TRUE((ReadStreamInParallel<unixlog::LogReader, unixlog::ParsedBlock>(stream_, reader, error, shape_)));
  const unixlog::UsageReport threaded = reader.Finish();
  EXPECT_EQ(threaded.StatusText(), alone.StatusText());
  const std::string expected = Written([&](std::FILE *out) { return alone.WriteRows(out); });
  EXPECT_TRUE(Written([&](std::FILE *out) { return threaded.WriteRows(out); }) == expected);
  EXPECT_TRUE(Written([&](std::FILE *out) { return WriteUnixRows(alone, out, shape_); }) == expected);
}

TEST_P(ParallelReportTest, WindowsReportIsTheOneThreadReport) {
  const winlog::UsageReport alone = winlog::ReadLogText(log_);
  winlog::LogReader reader;
  std::string error;
  ASSERT_TRUE((ReadStreamInParallel<winlog::LogReader, winlog::ParsedBlock>(stream_, reader, error, shape_)));
  const winlog::UsageReport threaded = reader.Finish();
  EXPECT_EQ(threaded.StatusLine(), alone.StatusLine());
  const std::string expected = Written([&](std::FILE *out) { return alone.WriteSaveFile(out); });
  EXPECT_TRUE(Written([&](std::FILE *out) { return threaded.WriteSaveFile(out); }) == expected);
  EXPECT_TRUE(Written([&](std::FILE *out) { return WriteWindowsLines(alone, out, shape_); }) == expected);
}

// The reading threads stop where the one-thread reading stops: at a Ctrl-Z,
// whichever block it falls in; the Unix reading reads on.
TEST_P(ParallelReportTest, BothStopWhereTheirOneThreadReadingStops) {
  log_.insert(log_.size() / 2 + 17, 1, winlog::kEndOfText);
  std::fclose(stream_);
  stream_ = OpenLog();
  ASSERT_NE(stream_, nullptr);
  winlog::LogReader win_reader;
  std::string error;
  ASSERT_TRUE((ReadStreamInParallel<winlog::LogReader, winlog::ParsedBlock>(stream_, win_reader, error, shape_)));
  const winlog::UsageReport win = win_reader.Finish();
  const winlog::UsageReport win_alone = winlog::ReadLogText(log_);
  EXPECT_LT(win_alone.Records().size(), winlog::ReadLogText(LogOfManyUses()).Records().size());
  EXPECT_EQ(win.StatusLine(), win_alone.StatusLine());
  EXPECT_TRUE(Written([&](std::FILE *out) { return win.WriteSaveFile(out); }) ==
              Written([&](std::FILE *out) { return win_alone.WriteSaveFile(out); }));

  std::fclose(stream_);
  stream_ = OpenLog();
  ASSERT_NE(stream_, nullptr);
  unixlog::LogReader unix_reader;
  ASSERT_TRUE((ReadStreamInParallel<unixlog::LogReader, unixlog::ParsedBlock>(stream_, unix_reader, error, shape_)));
  const unixlog::UsageReport unix_report = unix_reader.Finish();
  EXPECT_EQ(unix_report.Records().size(), unixlog::ReadLogText(log_).Records().size());
  EXPECT_NE(unix_report.StatusText().find("shutdown at"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(ZonesAndSources, ParallelReportTest,
                         ::testing::Combine(::testing::Values("UTC", "Europe/Berlin", "America/New_York",
                                                              "Australia/Adelaide", "Asia/Kolkata"),
                                            ::testing::Bool()));

TEST(WriteInParallel, WritesEveryRangeOnceInOrder) {
  for (size_t count : {0u, 1u, 6u, 7u, 8u, 100u, 1000u}) {
    Parallelism shape;
    shape.workers = 3;
    shape.range_records = 7;
    const std::string text = Written([&](std::FILE *out) {
      return WriteInParallel(
          count,
          [](size_t begin, size_t end, std::string &out) {
            for (size_t i = begin; i < end; ++i) out += std::to_string(i) + ",";
          },
          out, shape);
    });
    std::string expected;
    for (size_t i = 0; i < count; ++i) expected += std::to_string(i) + ",";
    EXPECT_EQ(text, expected) << count;
  }
}

TEST(WriteInParallel, ReportsAFailedWrite) {
  std::FILE *full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  Parallelism shape;
  shape.range_records = 3;
  EXPECT_FALSE(WriteInParallel(
      100, [](size_t, size_t, std::string &out) { out.append(70000, 'x'); }, full, shape));
  std::fclose(full);
}

}  // namespace
}  // namespace kiv
