/*
 * Checks what reading a file for the viewer returns: the text, the outcome and whether nothing was
 * read, along with the viewer's fixed messages.
 */
#include "file_view.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace kiv::unix {
namespace {

class FileViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/file_view_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // The slash at the end lets file names be appended directly, and dir_ by itself serves as the
    // path of a folder.
    dir_ = std::string(pattern) + "/";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // Opening the stream truncates the file, so the cases can all reuse the name "f".
  std::string Write(const std::string &name, const std::string &bytes) {
    std::ofstream(dir_ + name, std::ios::binary) << bytes;
    return dir_ + name;
  }

  std::string dir_;
};

TEST_F(FileViewTest, ReadsTheTextUpToTheFirstZeroByte) {
  // Texts with a zero byte give their length, since a string made from a bare literal would end at
  // that byte.
  struct Case {
    std::string bytes, text;
    bool read_nothing;
  } const cases[] = {
      {"line 1\nline 2\n", "line 1\nline 2\n", false},
      {"", "", true},
      {std::string("abc\0def", 7), "abc", false},
      {std::string("\0tail", 5), "", false},
      {std::string(100000, 'y'), std::string(100000, 'y'), false},
  };
  for (const Case &c : cases) {
    const FileViewContent content = ReadFileForView(Write("f", c.bytes));
    EXPECT_EQ(content.outcome, FileViewContent::Outcome::kOk);
    EXPECT_EQ(content.text, c.text);
    // The flag is about bytes, not text: "\0tail" also gives an empty text, yet something was
    // read.
    EXPECT_EQ(content.read_nothing, c.read_nothing) << c.bytes.size();
  }
}

TEST_F(FileViewTest, NonRegularOrMissingPathsCannotBeOpened) {
  // Nobody writes to this pipe, so an ordinary blocking open for reading would hang the test here.
  mkfifo((dir_ + "fifo").c_str(), 0644);
  for (const std::string &path : {dir_, dir_ + "missing", std::string(), std::string("/dev/null"), dir_ + "fifo"})
    EXPECT_EQ(ReadFileForView(path).outcome, FileViewContent::Outcome::kCannotOpen) << path;
}

TEST(FileViewTexts, AreTheViewersOwn) {
  EXPECT_STREQ(kViewOpenFailed, "Failed to open file");
  EXPECT_STREQ(kViewNoMemory, "Cannot alloc enough space for the file content.");
  EXPECT_STREQ(kViewReadWarning, "Warning: may not have read entire file!\n");
}

}  // namespace
}  // namespace kiv::unix
