// Reads a log on one thread, in the Unix or the Windows style (the latter
// as Norvane's log page does), and prints how many records it holds, for
// the report benchmark. Usage: bench_read_log unix|windows LOG
#include <cstdio>
#include <cstring>
#include <string>

#include "unix_log.h"
#include "win_log.h"

// NOLINTNEXTLINE(bugprone-exception-escape): a benchmark that runs out of memory may abort
int main(int argc, char **argv) {
  if (argc != 3 || (std::strcmp(argv[1], "unix") != 0 && std::strcmp(argv[1], "windows") != 0)) {
    std::fprintf(stderr, "usage: bench_read_log unix|windows LOG\n");
    return 2;
  }
  std::string error;
  size_t records = 0;
  bool read = false;
  if (std::strcmp(argv[1], "unix") == 0) {
    kiv::unixlog::UsageReport report;
    read = kiv::unixlog::ReadLogFile(argv[2], report, error);
    records = report.Records().size();
  } else {
    kiv::winlog::UsageReport report;
    read = kiv::winlog::ReadLogFile(argv[2], report, error);
    records = report.Records().size();
  }
  if (!read) {
    std::fprintf(stderr, "bench_read_log: cannot read %s: %s\n", argv[2], error.c_str());
    return 1;
  }
  std::printf("%zu\n", records);
  return 0;
}
