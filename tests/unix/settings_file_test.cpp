/*
 * Pins down the binary settings format and how a damaged file is read. The file holds four paths,
 * each a 32-bit length followed by its bytes, and then width, height, x and y as 32-bit integers.
 * Tests either write such bytes by hand and load them, or save values and compare the bytes or the
 * loaded result. Loading fills optional fields in file order and stops at the first one that is
 * not whole, so the fields after it stay unset.
 */
#include "settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kiv::unix {
namespace {

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kiv_settings_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Only the name is set; the file does not exist until a test writes or saves it.
    file_ = dir_ + "/kiv_lsrv.bin";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // Replaces any earlier content, so a loop can reuse the same file; the stream is closed on
  // return, before the file is loaded.
  void WriteBytes(const std::vector<char> &bytes) {
    std::ofstream out(file_, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<char> ReadBytes() {
    std::ifstream in(file_, std::ios::binary);
    // Stream buffer iterators copy raw bytes, where formatted reading would skip blanks.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::string dir_, file_;
};

// Copies the integer in the byte order of the machine, which SaveSettingsFile has to match for the
// byte comparison below to hold.
void AppendInt(std::vector<char> &bytes, std::int32_t v) {
  char raw[4];
  std::memcpy(raw, &v, 4);
  bytes.insert(bytes.end(), raw, raw + 4);
}

void AppendPath(std::vector<char> &bytes, const std::string &path) {
  AppendInt(bytes, static_cast<std::int32_t>(path.size()));
  bytes.insert(bytes.end(), path.begin(), path.end());
}

// The paths are 16, 17, 15 and 14 bytes long; with four length fields that makes 78 bytes.
std::vector<char> FourPaths() {
  std::vector<char> bytes;
  for (const char *p : {"/opt/lm/kiv_lsrv", "/opt/lm/kiv_query", "/opt/lm/kiv.lic", "/var/log/s.log"})
    AppendPath(bytes, p);
  return bytes;
}

TEST_F(SettingsFileTest, MissingFileIsNotLoaded) { EXPECT_FALSE(LoadSettingsFile(file_).has_value()); }

// An empty file counts as loaded with no field set, unlike a missing file, which gives no result.
TEST_F(SettingsFileTest, EmptyFileLoadsNothing) {
  WriteBytes({});
  const auto loaded = LoadSettingsFile(file_);
  ASSERT_TRUE(loaded);
  for (const auto &p : loaded->paths) EXPECT_FALSE(p);
  EXPECT_FALSE(loaded->width);
}

// Four zero lengths and four integers take 8 * 4 = 32 bytes. A stored empty path loads as an empty
// string, not as an unset one.
TEST_F(SettingsFileTest, EmptyPathsWriteThirtyTwoBytes) {
  ASSERT_TRUE(SaveSettingsFile(file_, {"", "", "", ""}, {720, 400, 100, 200}));
  std::vector<char> expected;
  for (int i = 0; i < 4; ++i) AppendInt(expected, 0);
  for (std::int32_t v : {720, 400, 100, 200}) AppendInt(expected, v);
  EXPECT_EQ(ReadBytes(), expected);

  const auto loaded = LoadSettingsFile(file_);
  ASSERT_TRUE(loaded);
  for (const auto &p : loaded->paths) EXPECT_EQ(p, std::string());
  EXPECT_EQ(loaded->width, 720);
  EXPECT_EQ(loaded->height, 400);
  EXPECT_EQ(loaded->x, 100);  // the -6/-27 correction belongs to the window
  EXPECT_EQ(loaded->y, 200);
}

TEST_F(SettingsFileTest, RoundTripKeepsPathsAndGeometry) {
  const std::array<std::string, kPathCount> paths = {"/a b/kiv_lsrv", "q", std::string(1024, 'x'), "/l"};
  ASSERT_TRUE(SaveSettingsFile(file_, paths, {800, 600, -5, 32000}));
  // 32 bytes of lengths and geometry, then the four path sizes.
  EXPECT_EQ(ReadBytes().size(), 32u + 13 + 1 + 1024 + 2);
  const auto loaded = LoadSettingsFile(file_);
  ASSERT_TRUE(loaded);
  for (int i = 0; i < kPathCount; ++i) EXPECT_EQ(loaded->paths[i], paths[i]);
  EXPECT_EQ(loaded->x, -5);
  EXPECT_EQ(loaded->y, 32000);
}

TEST_F(SettingsFileTest, PathsOnlyLeaveGeometryUnset) {
  WriteBytes(FourPaths());
  const auto loaded = LoadSettingsFile(file_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->paths[kLogPath], "/var/log/s.log");
  EXPECT_FALSE(loaded->width);
}

// A cut inside a field drops that field and those after it, while whole fields before it are kept.
// For example, 4 + 16 + 4 + 17 + 2 bytes end inside the third length, so two paths are read.
TEST_F(SettingsFileTest, FileCutShortKeepsWhatWasWhole) {
  struct Cut {
    std::size_t keep;  // bytes of the full file kept
    int paths_read;
    int ints_read;
  };
  std::vector<char> full = FourPaths();
  const std::size_t paths_end = full.size();
  for (std::int32_t v : {720, 400, 100, 200}) AppendInt(full, v);
  const Cut cuts[] = {
      {2, 0, 0},       // inside the first length
      {4 + 5, 0, 0},   // inside the first path
      {4 + 16, 1, 0},  // right after the first path
      {4 + 16 + 4 + 17 + 2, 2, 0},
      {paths_end + 3, 4, 0},  // inside the width
      {paths_end + 8, 4, 2},
      {paths_end + 14, 4, 3},
  };
  for (const Cut &cut : cuts) {
    WriteBytes({full.begin(), full.begin() + static_cast<long>(cut.keep)});
    const auto loaded = LoadSettingsFile(file_);
    ASSERT_TRUE(loaded);
    // Fields are read in order, so the ones present are exactly those with an index below the
    // expected count.
    for (int i = 0; i < kPathCount; ++i)
      EXPECT_EQ(loaded->paths[i].has_value(), i < cut.paths_read) << cut.keep << " bytes, path " << i;
    const std::optional<std::int32_t> ints[] = {loaded->width, loaded->height, loaded->x, loaded->y};
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(ints[i].has_value(), i < cut.ints_read) << cut.keep << " bytes, integer " << i;
  }
}

// The 1025 is refused because just 80 bytes follow it (64 fillers and four integers), not because
// of its size; longer paths load when the file holds them. Reading does not look for the geometry
// behind a bad length, so the width stays unset.
TEST_F(SettingsFileTest, BadLengthEndsTheReading) {
  for (std::int32_t bad : {-1, 1025, 0x7fffffff, static_cast<std::int32_t>(0x10000000)}) {
    std::vector<char> bytes;
    AppendPath(bytes, "/opt/lm/kiv_lsrv");
    AppendInt(bytes, bad);
    bytes.insert(bytes.end(), 64, 'z');
    for (std::int32_t v : {720, 400, 100, 200}) AppendInt(bytes, v);
    WriteBytes(bytes);
    const auto loaded = LoadSettingsFile(file_);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->paths[kServerPath], "/opt/lm/kiv_lsrv");
    EXPECT_FALSE(loaded->paths[kQueryPath]) << bad;
    EXPECT_FALSE(loaded->width) << bad;
  }
}

TEST_F(SettingsFileTest, LengthOf1024IsAccepted) {
  std::vector<char> bytes;
  AppendPath(bytes, std::string(1024, 'p'));
  WriteBytes(bytes);
  const auto loaded = LoadSettingsFile(file_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->paths[kServerPath], std::string(1024, 'p'));
}

// Any length the file holds is read back; a length beyond what is left of
// the file ends the reading without allocating it.
TEST_F(SettingsFileTest, LongPathsRoundTrip) {
  const std::array<std::string, kPathCount> paths = {std::string(1101, 's'), std::string(70000, 'q'), "/l",
                                                     std::string(1025, 'g')};
  ASSERT_TRUE(SaveSettingsFile(file_, paths, {800, 600, 10, 20}));
  const auto loaded = LoadSettingsFile(file_);
  ASSERT_TRUE(loaded);
  for (int i = 0; i < kPathCount; ++i) EXPECT_EQ(loaded->paths[i], paths[i]) << i;
  // The last integer is right only if the reader stayed in step through all four long paths.
  EXPECT_EQ(loaded->y, 20);
}

// A length is accepted when at least that many bytes are left: 100 passes with 100 bytes and fails
// with 99. Zero needs none, so it passes at the very end of the file.
TEST_F(SettingsFileTest, LengthBeyondTheFileEndsTheReading) {
  struct Case {
    std::int32_t length;
    std::size_t bytes_after;  // bytes that follow the length field
    bool read;
  };
  const Case cases[] = {
      {100, 100, true}, {100, 99, false}, {0x7fffffff, 64, false}, {-1, 64, false}, {1, 0, false}, {0, 0, true},
  };
  for (const Case &c : cases) {
    std::vector<char> bytes;
    AppendPath(bytes, "/opt/lm/kiv_lsrv");
    AppendInt(bytes, c.length);
    bytes.insert(bytes.end(), c.bytes_after, 'z');
    WriteBytes(bytes);
    const auto loaded = LoadSettingsFile(file_);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->paths[kServerPath], "/opt/lm/kiv_lsrv");
    EXPECT_EQ(loaded->paths[kQueryPath].has_value(), c.read) << c.length << " with " << c.bytes_after;
    // Unset in each case: either the second path was refused or the file ends right after it.
    EXPECT_FALSE(loaded->paths[kLicensePath]);
  }
}

// A pipe or a device in the settings file's place is not read (it could
// block or never end) and is left in place by a save.
TEST_F(SettingsFileTest, PipeOrDeviceIsTakenAsAbsent) {
  // Opening a pipe for reading normally blocks until a writer appears, and none does here.
  ASSERT_EQ(mkfifo(file_.c_str(), 0644), 0);
  alarm(20);  // a blocked open or read fails the test with SIGALRM
  EXPECT_FALSE(LoadSettingsFile(file_).has_value());
  EXPECT_FALSE(LoadSettingsFile("/dev/zero").has_value());
  EXPECT_FALSE(SaveSettingsFile(file_, {"a", "b", "c", "d"}, {1, 2, 3, 4}));
  // A pending alarm would end the whole test program during a later test.
  alarm(0);
  struct stat st;
  // lstat looks at the entry itself, so a replaced pipe would show.
  ASSERT_EQ(lstat(file_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(SettingsFileTest, FailedSaveKeepsTheOldFileAndLeavesNoTemporary) {
  ASSERT_TRUE(SaveSettingsFile(file_, {"old", "", "", ""}, {1, 2, 3, 4}));
  const std::vector<char> before = ReadBytes();
  // A directory where the file should be: the rename cannot replace it.
  const std::string blocked = dir_ + "/sub";
  ASSERT_EQ(mkdir(blocked.c_str(), 0755), 0);
  EXPECT_FALSE(SaveSettingsFile(blocked, {"new", "", "", ""}, {1, 2, 3, 4}));
  EXPECT_EQ(ReadBytes(), before);
  // The two entries are the settings file and "sub". The -A option also counts hidden names, so a
  // leftover temporary file would make three.
  EXPECT_EQ(std::system(("test $(ls -A '" + dir_ + "' | wc -l) -eq 2").c_str()), 0)
      << "a temporary file was left behind";
}

// A save does not create missing parent directories; it returns false.
TEST_F(SettingsFileTest, UnwritableDirectoryFailsSilently) {
  EXPECT_FALSE(SaveSettingsFile(dir_ + "/no/such/dir/kiv_lsrv.bin", {"", "", "", ""}, {}));
}

}  // namespace
}  // namespace kiv::unix
