/*
 * Checks how the program's folder, ending in a slash, is worked out from the name it was invoked
 * by and the current directory, as text alone with paths that need not exist.
 */
#include "invocation_dir.h"

#include <gtest/gtest.h>

namespace kiv::unix {
namespace {

struct Case {
  const char *invocation;
  const char *cwd;  // nullptr: the current directory is unknown
  const char *expected;
};

TEST(ProgramDirectory, ResolvesEveryInvocationForm) {
  // A ".." removes the folder before it and is dropped at the root. Doubled slashes are not
  // folded, so "/" plus a slash gives "//". With no known directory, a leading ".." stays because
  // there is nothing to remove.
  const Case cases[] = {
      {"/opt/lm/kiv_mgr", "/home/u", "/opt/lm/"},
      {"kiv_mgr", "/home/u", "/home/u/"},
      {"./kiv_mgr", "/home/u", "/home/u/"},
      {"/opt/lm/../tools/kiv_mgr", "/home/u", "/opt/tools/"},
      {"./../bin/kiv_mgr", "/home/u", "/home/bin/"},
      {"/kiv_mgr", "/home/u", "/"},
      {"bin/kiv_mgr", "/home/u", "/home/u/bin/"},
      {"/a/b/../c/kiv_mgr", "/", "/a/c/"},
      {"/a/./b/././kiv_mgr", "/", "/a/b/"},
      {"/a/b/../../../kiv_mgr", "/", "/"},
      {"/../x/kiv_mgr", "/", "/x/"},
      {"//opt//lm/kiv_mgr", "/", "//opt//lm/"},
      {"kiv_mgr", "/", "//"},
      // Current directory unknown: relative names are taken against ".".
      {"kiv_mgr", nullptr, "./"},
      {"bin/kiv_mgr", nullptr, "./bin/"},
      {"./../bin/kiv_mgr", nullptr, "./../bin/"},
      {"../../kiv_mgr", nullptr, "./../../"},
      {"./a/../kiv_mgr", nullptr, "./"},
      {"/opt/lm/kiv_mgr", nullptr, "/opt/lm/"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ResolveProgramDirectory(c.invocation, c.cwd), c.expected)
        << "invoked as " << c.invocation << " from " << (c.cwd ? c.cwd : "(unknown)");
  }
}

}  // namespace
}  // namespace kiv::unix
