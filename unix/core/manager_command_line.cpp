#include "manager_command_line.h"

#include <getopt.h>

#include <vector>

namespace kiv::unix {

ManagerRequest ReadManagerRequest(int argc, char *const *argv) {
  static const option kOptions[] = {
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  // getopt reorders the vector it is given; the toolkit gets the original.
  std::vector<char *> copy(argv, argv + argc);
  copy.push_back(nullptr);
  // With no letters of our own, a toolkit option such as -synchronous is
  // never read as a bundle of one-letter options.
  opterr = 0;
  optind = 1;
  ManagerRequest request = ManagerRequest::kRunWindow;
  for (int option; (option = getopt_long_only(argc, copy.data(), "", kOptions, nullptr)) != -1;) {
    if (option == 'h') return ManagerRequest::kShowHelp;
    if (option == 'V') request = ManagerRequest::kShowVersion;
  }
  optind = 1;
  return request;
}

}  // namespace kiv::unix
