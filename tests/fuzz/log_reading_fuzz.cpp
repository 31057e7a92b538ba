// libFuzzer target: arbitrary bytes through both readings of the server
// log, whole and in slices, and through every text of their reports. The
// two ways of feeding must give the same report.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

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

void Check(bool same, const char *what) {
  if (!same) {
    std::fprintf(stderr, "slices changed the %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  const size_t slice = size == 0 ? 1 : 1 + data[0] % 64;

  const kiv::unixlog::UsageReport unix_whole = kiv::unixlog::ReadLogText(bytes);
  const kiv::unixlog::UsageReport unix_sliced = ReadInSlices<kiv::unixlog::LogReader>(bytes, slice);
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

  const kiv::winlog::UsageReport win_whole = kiv::winlog::ReadLogText(bytes);
  const kiv::winlog::UsageReport win_sliced = ReadInSlices<kiv::winlog::LogReader>(bytes, slice);
  Check(win_whole.StatusLine() == win_sliced.StatusLine(), "Windows status");
  Check(win_whole.Records().size() == win_sliced.Records().size(), "Windows records");
  if (win_whole.StatusText().size() > kiv::winlog::kStatusChars) std::abort();
  for (size_t i = 0; i < win_whole.Records().size(); ++i) {
    const std::string line = kiv::winlog::SaveLine(win_whole.Columns(win_whole.Records()[i]));
    Check(line == kiv::winlog::SaveLine(win_sliced.Columns(win_sliced.Records()[i])), "Windows lines");
  }
  return 0;
}
