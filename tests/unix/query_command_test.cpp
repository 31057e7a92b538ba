/*
 * Runs the query path from file checks to collected output, with small shell scripts as the query
 * program. CheckQueryPaths names the missing files, BuildQueryCommand turns two paths into one
 * shell line, and RunAndCollect executes such a line and returns its output in an optional. The
 * scripts live in a temporary directory made for one test and removed after it, so the expected
 * output is known byte for byte.
 */
#include "query_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace kiv::unix {
namespace {

class QueryCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/query_command_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = std::string(pattern) + "/";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // The temporary stream is closed at the end of its statement, so the script is fully written
  // before it is made executable and run.
  std::string Script(const std::string &name, const std::string &body) {
    std::string path = dir_ + name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
    return path;
  }

  std::string dir_;
};

// An empty path and a path to nothing both count as missing. The query program is listed before
// the license file, and no line end follows the last entry.
TEST_F(QueryCommandTest, ChecksNameEachMissingFile) {
  const std::string query = Script("kiv_query", "");
  const std::string license = Script("kiv.lic", "");
  struct Case {
    std::string query, license;
    const char *message;
  } const cases[] = {
      {query, license, ""},
      {"", license, "Please check following file(s):\nlicense query application"},
      {query, dir_ + "none.lic", "Please check following file(s):\nlicense file"},
      {dir_ + "none", "", "Please check following file(s):\nlicense query application\nlicense file"},
  };
  for (const Case &c : cases) EXPECT_EQ(CheckQueryPaths(c.query, c.license), c.message) << c.query << " " << c.license;
}

TEST(ShellQuote, EveryTextReachesTheProgramAsOneWord) {
  const char *const texts[] = {"plain", "with blank", "",  "it's", "; touch pwned", "$(id)", "`id`", "\"quoted\"", "*",
                               "a\nb",  "\\",         "'", "-n"};
  for (const char *text : texts) {
    // The brackets make an empty word visible and show that no blank or line end was added or
    // lost.
    const auto echoed = RunAndCollect("printf '[%s]' " + ShellQuote(text));
    ASSERT_TRUE(echoed.has_value());
    EXPECT_EQ(*echoed, std::string("[") + text + "]") << text;
  }
  // A single quote cannot stand inside single quotes, so the quoted part is closed, \' is added
  // and a new part is opened.
  EXPECT_EQ(ShellQuote("it's"), "'it'\\''s'");
}

TEST(BuildQueryCommand, QuotesBothPathsAndMergesTheStreams) {
  EXPECT_EQ(BuildQueryCommand("/opt/lic/kiv query", "/opt/lic/a b.lic"),
            "'/opt/lic/kiv query' '/opt/lic/a b.lic' 2>&1");
  // Without a "/" the shell would search PATH for another program.
  EXPECT_EQ(BuildQueryCommand("kiv_query", "kiv.lic"), "'./kiv_query' 'kiv.lic' 2>&1");
}

TEST_F(QueryCommandTest, CollectsBothStreamsInOrder) {
  struct Case {
    const char *body, *expected;
  } const cases[] = {
      {"echo only on stderr >&2\n", "only on stderr\n"},
      {"echo out1; echo err1 >&2; echo out2; echo err2 >&2\n", "out1\nerr1\nout2\nerr2\n"},
      {"exit 3\n", ""},
      {"printf 'no line end'\n", "no line end"},
      // A zero byte is left out; nothing after it is lost.
      {"printf 'a\\000b'\n", "ab"},
      {"printf '\\000\\000lead\\nand\\000 trail\\000'\n", "lead\nand trail"},
  };
  for (const Case &c : cases) {
    const std::string query = Script("q", c.body);
    // The script that exits with 3 still yields a value, an empty string: a nonzero exit status is
    // not a failure to collect.
    EXPECT_EQ(RunAndCollect(BuildQueryCommand(query, dir_ + "kiv.lic")), c.expected) << c.body;
  }
}

TEST_F(QueryCommandTest, LicensePathWithShellCharactersIsOneArgument) {
  const std::string query = Script("q", "echo \"$#:$1\"\n");
  // Unquoted, this path would be split at the blank and its touch command would run. The script
  // prints its argument count first, so "1:" proves a single argument.
  const std::string license = dir_ + "a b; touch " + dir_ + "pwned";
  EXPECT_EQ(RunAndCollect(BuildQueryCommand(query, license)), "1:" + license + "\n");
  EXPECT_NE(access((dir_ + "pwned").c_str(), F_OK), 0);
}

TEST_F(QueryCommandTest, MissingProgramReportsThroughTheShell) {
  // The shell itself starts, so there is a value; its complaint about the program arrives through
  // 2>&1.
  const auto output = RunAndCollect(BuildQueryCommand(dir_ + "absent", "x"));
  ASSERT_TRUE(output.has_value());
  EXPECT_NE(output->find("absent"), std::string::npos) << *output;
}

TEST_F(QueryCommandTest, OutputPastTheCapIsCutAtALineEnd) {
  // 10-byte lines: "line 0001\n" ...
  const std::string query = Script("q",
                                   "i=1; while [ $i -le 100 ]; do printf 'line %04d\\n' $i; "
                                   "i=$((i+1)); done\n");
  const std::string command = BuildQueryCommand(query, "x");
  // 100 lines of 10 bytes make exactly 1000, and output that just fills the cap is left whole.
  const auto whole = RunAndCollect(command, 1000);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->size(), 1000u);

  // Byte 995 lies inside the last line, so the text goes back to the line end at 990. The note
  // still gives 1000 as the total, so bytes past the cap are counted.
  const auto cut = RunAndCollect(command, 995);
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->substr(0, 990), whole->substr(0, 990));
  EXPECT_EQ(cut->substr(990), "[Output cut: showing the first 990 of 1000 bytes]");
}

TEST_F(QueryCommandTest, LongOutputWithoutLineEndsIsCutAtTheCap) {
  const std::string query = Script("q", "head -c 200000 /dev/zero | tr '\\0' x\n");
  const auto cut = RunAndCollect(BuildQueryCommand(query, "x"));
  ASSERT_TRUE(cut.has_value());
  // With no line end to go back to, the text is kept right up to the cap and the note starts on a
  // line of its own.
  EXPECT_EQ(cut->substr(0, kQueryOutputCap), std::string(kQueryOutputCap, 'x'));
  EXPECT_EQ(cut->substr(kQueryOutputCap), "\n[Output cut: showing the first 65536 of 200000 bytes]");
}

TEST(QueryOutputCap, KeepsAtLeast64KiB) { EXPECT_GE(kQueryOutputCap, 64u * 1024); }

}  // namespace
}  // namespace kiv::unix
