// Saving a report without ever leaving a half-written file.
#include "report_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace kiv::unixlog {
namespace {

// Runs ReplaceFile against real files in a fresh temporary directory for each test, which TearDown
// removes with its contents. The tests put files in place with Write, pass ReplaceFile a callback
// that fills the stream it is given, then check the result by text, mode and directory listing.
class ReplaceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char dir[] = "/tmp/kiv_report_file_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string Path(const std::string &name) const { return dir_ + "/" + name; }
  // A file that cannot be opened reads as empty text.
  static std::string Read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The temporary stream closes at the end of the statement, so the text is on file before the
  // next step.
  static void Write(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

  std::string dir_;
};

auto Writes(const std::string &text) {
  // The text is captured by copy because the callback outlives a temporary argument; a short write
  // makes it return false.
  return [text](std::FILE *stream) { return std::fwrite(text.data(), 1, text.size(), stream) == text.size(); };
}

TEST_F(ReplaceFileTest, CreatesANewFileWithTheUsualMode) {
  std::string error;
  ASSERT_TRUE(ReplaceFile(Path("report.txt"), Writes("rows\n"), error)) << error;
  EXPECT_EQ(Read(Path("report.txt")), "rows\n");
  struct stat info;
  ASSERT_EQ(stat(Path("report.txt").c_str(), &info), 0);
  // umask can only be read by setting it, so it is restored at once. A mask of 022 makes the
  // expected mode 0644.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST_F(ReplaceFileTest, ReplacesAFileKeepingItsModeAndLinks) {
  Write(Path("target.txt"), "old old old\n");
  ASSERT_EQ(chmod(Path("target.txt").c_str(), 0640), 0);
  ASSERT_EQ(symlink("target.txt", Path("link.txt").c_str()), 0);
  std::string error;
  ASSERT_TRUE(ReplaceFile(Path("link.txt"), Writes("new\n"), error)) << error;
  EXPECT_EQ(Read(Path("target.txt")), "new\n");
  struct stat info;
  // lstat looks at the link itself, where stat would follow it to the target.
  ASSERT_EQ(lstat(Path("link.txt").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_EQ(stat(Path("target.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(ReplaceFileTest, FailedWriteLeavesTheTargetAndNoTemporaryFile) {
  Write(Path("target.txt"), "old\n");
  std::string error;
  EXPECT_FALSE(ReplaceFile(
      Path("target.txt"),
      [](std::FILE *stream) {
        std::fputs("half", stream);
        return false;
      },
      error));
  EXPECT_EQ(Read(Path("target.txt")), "old\n");
  // ls -A lists dot files too, so a leftover with a hidden name would raise the count above one.
  EXPECT_EQ(std::system(("test $(ls -A '" + dir_ + "' | wc -l) -eq 1").c_str()), 0) << "no temporary file left";
}

TEST_F(ReplaceFileTest, ReportsWhatCannotBeWritten) {
  std::string error;
  EXPECT_FALSE(ReplaceFile(Path("missing/report.txt"), Writes("x"), error));
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_FALSE(ReplaceFile(dir_, Writes("x"), error));
  EXPECT_EQ(error, "Is a directory");
  EXPECT_FALSE(ReplaceFile("/dev/full", Writes(std::string(1 << 16, 'x')), error));
  EXPECT_EQ(error, "No space left on device");
  struct stat info;
  ASSERT_EQ(stat("/dev/full", &info), 0);
  // The device must still be a character device, not a regular file put in its place.
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

}  // namespace
}  // namespace kiv::unixlog
