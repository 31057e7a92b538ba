// What kiv_mgr's command line asks for before the X toolkit starts.
#include "manager_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiv::unix {
namespace {

// Builds an argument vector as main receives it, with the program name first and a null pointer
// last. The pointers lead into the strings of args, so args must not change once they are taken.
ManagerRequest Read(std::vector<std::string> args) {
  args.insert(args.begin(), "/opt/kiv/kiv_mgr");
  std::vector<char *> argv;
  argv.reserve(args.size() + 1);
  for (std::string &arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Comparing the vectors compares pointers, so an argument moved or dropped is noticed, but not
  // one whose characters were edited in place.
  const std::vector<char *> before = argv;
  const ManagerRequest request = ReadManagerRequest(static_cast<int>(args.size()), argv.data());
  EXPECT_EQ(argv, before) << "the toolkit must get the arguments unchanged";
  return request;
}

TEST(ManagerCommandLine, RequestsAmongToolkitOptions) {
  // Help wins over version when both are given, and "--vers" shows that a shortened long option is
  // accepted. After "--" nothing counts as a request, so the window runs.
  const struct {
    std::vector<std::string> args;
    ManagerRequest expected;
  } cases[] = {
      {{}, ManagerRequest::kRunWindow},
      {{"-h"}, ManagerRequest::kShowHelp},
      {{"--help"}, ManagerRequest::kShowHelp},
      {{"-help"}, ManagerRequest::kShowHelp},
      {{"--version"}, ManagerRequest::kShowVersion},
      {{"--vers"}, ManagerRequest::kShowVersion},
      {{"--version", "--help"}, ManagerRequest::kShowHelp},
      {{"-display", ":3", "--help"}, ManagerRequest::kShowHelp},
      {{"-display", ":3", "-geometry", "800x600+10+10"}, ManagerRequest::kRunWindow},
      // Toolkit options holding an "h" or a "v" are not bundles of letters.
      {{"-synchronous"}, ManagerRequest::kRunWindow},
      {{"-xrm", "*background: grey", "-fn", "-misc-fixed-medium-r-normal--13-*"}, ManagerRequest::kRunWindow},
      {{"-iconic", "+rv"}, ManagerRequest::kRunWindow},
      {{"--", "--help"}, ManagerRequest::kRunWindow},
  };
  for (const auto &c : cases) {
    // The joined arguments name the failing row; the row without arguments shows an empty label.
    std::string shown;
    for (const std::string &arg : c.args) shown += arg + " ";
    EXPECT_EQ(Read(c.args), c.expected) << shown;
  }
}

}  // namespace
}  // namespace kiv::unix
