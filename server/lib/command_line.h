#pragma once

#include <getopt.h>

#include <cstdio>
#include <string>

#include "kiv_version.h"

namespace kiv::server {

// The options every server program takes: -h/--help and --version. They
// are taken only before the first operand, and "--" ends them, so a license
// or log path that looks like an option is always taken as a path.
// Returns -1 when the operands start at `firstOperand`; otherwise the exit
// status of a program that has answered (0) or met a usage error (2, with
// the message and the usage on standard error).
inline int ParseCommonOptions(int argc, char **argv, const char *program, const char *usage, int &firstOperand) {
  static const option kOptions[] = {
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  optind = 1;
  for (;;) {
    const int option = getopt_long(argc, argv, "+h", kOptions, nullptr);
    if (option == -1) break;
    if (option == 'h') {
      std::fputs(usage, stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (option == 'V') {
      std::fputs(VersionText(program).c_str(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    const std::string given = std::string(argv[optind - 1]).rfind("--", 0) == 0
                                  ? std::string(argv[optind - 1]).substr(0, std::string(argv[optind - 1]).find('='))
                                  : std::string("-") + static_cast<char>(optopt);
    std::fprintf(stderr, "%s: unknown option '%s'\n", program, given.c_str());
    std::fputs(usage, stderr);
    return 2;
  }
  firstOperand = optind;
  return -1;
}

}  // namespace kiv::server
