// RunApp for real on a POSIX system: children started from a command line,
// their output read through a pipe.
#include "run_app_system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "query_action.h"

namespace {

using kiv::windows::RunApp;
using kiv::windows::RunAppOutput;
using kiv::windows::SplitCommandLine;
using kiv::windows::SystemRunAppApi;
using Arguments = std::vector<std::string>;

// Backslashes are special only in front of a quote: a\\b keeps both, three before a quote give one
// backslash and a literal quote, and two before a closing quote give one backslash. A doubled
// quote inside quotes yields one quote, and quotes may open in the middle of a word. An empty line
// still yields one empty argument.
TEST(SplitCommandLine, FollowsTheUsualWindowsRules) {
  struct Case {
    const char *line;
    Arguments arguments;
  } const cases[] = {
      {"\"C:\\a b\\q.exe\" \"C:\\my lic\\x.lic\"", {"C:\\a b\\q.exe", "C:\\my lic\\x.lic"}},
      {"q.exe  a\tb ", {"q.exe", "a", "b"}},
      {"\"q\" \"\"", {"q", ""}},
      {"q a\\\\b \\\\\\\"x \"c\\\\\" d", {"q", "a\\\\b", "\\\"x", "c\\", "d"}},
      {"q \"say \"\"hi\"\"\"", {"q", "say \"hi\""}},
      {"C:\\dir\\q\"x y\"z.exe arg", {"C:\\dir\\qx yz.exe", "arg"}},
      {"", {""}},
  };
  for (const Case &c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.arguments) << c.line;
}

class RunAppPosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp replaces the X characters in place. The blanks in the name
    // make each child path depend on correct quoting.
    char pattern[] = "/tmp/run app test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = std::string(pattern) + "/";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // A query application: a shell script with this body.
  std::string Child(const std::string &body) {
    std::string path = dir_ + "query child";
    // The temporary stream closes at the end of this statement, so the complete script is in the
    // file before it is made executable and started.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
    return path;
  }

  RunAppOutput Query(const std::string &body, const std::string &license = "kiv.lic") {
    return RunApp(api_, kiv::windows::QueryCommandLine(Child(body), license).c_str());
  }

  static std::string Text(const RunAppOutput &output) {
    // The length comes from Count(), not from a terminating zero, so a wrong count shows up in the
    // text comparison.
    return output.Text() ? std::string(output.Text(), static_cast<std::size_t>(output.Count())) : "<none>";
  }

  SystemRunAppApi api_;
  std::string dir_;
};

TEST_F(RunAppPosixTest, BothStreamsArriveAsOneTextInTheOrderWritten) {
  // The order survives because both streams lead into the same pipe; two separate pipes would lose
  // it. Five lines of five bytes make the count of 25.
  const RunAppOutput output = Query("echo out1; echo err1 >&2; echo out2; echo err2 >&2; echo out3\n");
  EXPECT_EQ(Text(output), "out1\nerr1\nout2\nerr2\nout3\n");
  EXPECT_EQ(output.Count(), 25);
}

TEST_F(RunAppPosixTest, OutputSizesAroundTheBlockEdges) {
  // A size that is a multiple of 4096 needs one more block for the terminating zero: 4095 bytes
  // fit in 4096, but 4096 bytes need 8192.
  for (std::size_t size : {1u, 4095u, 4096u, 4097u, 8192u, 100000u}) {
    SCOPED_TRACE(size);
    const RunAppOutput output = Query("head -c " + std::to_string(size) + " /dev/zero | tr '\\0' k\n");
    EXPECT_EQ(output.Count(), static_cast<std::ptrdiff_t>(size));
    EXPECT_EQ(Text(output), std::string(size, 'k'));
    EXPECT_EQ(output.Text()[size], '\0');
    EXPECT_EQ(output.BlockSize(), (size / 4096 + 1) * 4096);
  }
}

TEST_F(RunAppPosixTest, LicensePathWithBlanksIsOneArgument) {
  // The script prints its argument count first, so the leading 1 proves that the path was not
  // split at its blank.
  const RunAppOutput output = Query("printf '%s|' \"$#\" \"$@\"\n", dir_ + "my licenses/kiv 2.lic");
  EXPECT_EQ(Text(output), "1|" + dir_ + "my licenses/kiv 2.lic|");
}

TEST_F(RunAppPosixTest, ChildThatPrintsNothingGivesCountZero) {
  // The exit status 3 appears nowhere in the result; what decides the message is that no output
  // came.
  const RunAppOutput output = Query("exit 3\n");
  EXPECT_EQ(output.Count(), 0);
  EXPECT_EQ(Text(output), "");
  EXPECT_EQ(kiv::windows::QueryMessageOf(output).text, "Query server failed.");
}

TEST_F(RunAppPosixTest, ProgramThatCannotStartGivesTheProcessError) {
  // A missing file, a directory, and a file that normally exists without execute permission: each
  // has to be reported as a failed start and not as empty output.
  for (const std::string &program : {dir_ + "absent", dir_, std::string("/etc/hostname")}) {
    SCOPED_TRACE(program);
    const RunAppOutput output = RunApp(api_, kiv::windows::QueryCommandLine(program, "kiv.lic").c_str());
    EXPECT_EQ(Text(output), "RUNAPP ERROR: Could not create process");
    const kiv::windows::QueryMessage message = kiv::windows::QueryMessageOf(output);
    EXPECT_EQ(message.text, "RUNAPP ERROR: Could not create process");
    EXPECT_EQ(message.style, 0x40u);
  }
}

// The end comes when every holder of the write end has closed it, not when
// the child itself ends.
TEST_F(RunAppPosixTest, WaitsForEverythingThatInheritedTheOutput) {
  const auto start = std::chrono::steady_clock::now();
  // The shell ends at once, but the background subshell has inherited its output and keeps the
  // pipe open for about another second.
  const RunAppOutput output = Query("echo first; (sleep 1; echo late) &\n");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_EQ(Text(output), "first\nlate\n");
}

TEST_F(RunAppPosixTest, ChildRunsInTheManagersDirectoryWithoutStandardInput) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // cat must end at once with status 0 and print nothing, so its input is open but already at its
  // end. A closed input would give another status, and an inherited terminal would block the test.
  const RunAppOutput output = Query("pwd; cat; echo \"[$?]\"\n");
  EXPECT_EQ(Text(output), std::string(cwd) + "\n[0]\n");
}

}  // namespace
