/*
 * Checks how the program's directory is cut from its module path, how that path is fetched through
 * a buffer that may be too small, and how default paths and the About text come out. FillLike
 * stands in for the system call, so names of up to 40000 characters can be tried without real
 * files. Each fetched name then goes through ProgramDirectory as well.
 */
#include "norvane_paths.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "about_text.h"
#include "module_file_name.h"

namespace {

TEST(ProgramDirectory, CutAfterTheLastBackslashUnlessItIsTheFirstCharacter) {
  struct Case {
    std::string module, directory;
  };
  // A backslash cuts only past index 0, and it stays in the result: C:\Norvane.exe gives C:\,
  // while \Norvane.exe and a path with forward slashes come back whole.
  const Case cases[] = {
      {"C:\\Program Files\\KIV\\Norvane.exe", "C:\\Program Files\\KIV\\"},
      {"C:\\Norvane.exe", "C:\\"},
      {"\\\\server\\share\\Norvane.exe", "\\\\server\\share\\"},
      {"\\Norvane.exe", "\\Norvane.exe"},
      {"Norvane.exe", "Norvane.exe"},
      {"", ""},
      {"C:\\dir.with.dots\\", "C:\\dir.with.dots\\"},
      {"C:/forward/slashes/Norvane.exe", "C:/forward/slashes/Norvane.exe"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.module);
    EXPECT_EQ(kiv::windows::ProgramDirectory(c.module), c.directory);
  }
}

// GetModuleFileNameA as Windows XP gives it (a name that does not fit
// fills the buffer, without a terminating zero) or as later systems do
// (its start and a zero); the length returned is the size of the buffer.
std::uint32_t FillLike(const std::string &name, bool terminated, char *buffer, std::uint32_t size) {
  // The terminating zero needs room too, so 259 characters fit a buffer of 260 but 260 do not.
  // Only a result below size tells the caller that the name is whole.
  if (name.size() < size) {
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return static_cast<std::uint32_t>(name.size());
  }
  std::memcpy(buffer, name.data(), size);
  if (terminated) buffer[size - 1] = '\0';
  return size;
}

TEST(ProgramDirectory, TheModuleFileNameComesWholeHoweverLong) {
  for (bool terminated : {false, true}) {
    for (std::size_t length : {15, 259, 260, 261, 519, 520, 700, 40000}) {
      SCOPED_TRACE(std::to_string(length) + (terminated ? " terminated" : ""));
      std::string name = "C:\\" + std::string(length - 3, 'd');
      // Overwriting the last 12 characters keeps the length under test; cutting 11 below leaves
      // the backslash in the expected directory.
      name.replace(name.size() - 12, 12, "\\Norvane.exe");
      const std::string whole = kiv::windows::framework::WholeModuleFileName(
          [&](char *buffer, std::uint32_t size) { return FillLike(name, terminated, buffer, size); });
      EXPECT_EQ(whole, name);
      EXPECT_EQ(kiv::windows::ProgramDirectory(whole), name.substr(0, name.size() - 11));
    }
  }
  // A returned length of 0 ends in an empty name.
  EXPECT_EQ(kiv::windows::framework::WholeModuleFileName([](char *, std::uint32_t) { return 0u; }), "");
}

TEST(ProgramDirectory, SettingsFileLiesInTheProgramDirectory) {
  EXPECT_EQ(kiv::windows::SettingsFilePath("C:\\KIV\\"), "C:\\KIV\\kiv_lsrv.bin");
}

TEST(ProgramDirectory, EmptyPathsGetTheirDefaultsAndSetOnesStay) {
  kiv::windows::ServerPaths paths;
  paths.licensePath = "D:\\licenses\\gone.lic";
  kiv::windows::FillDefaultPaths(paths, "C:\\KIV\\");
  EXPECT_EQ(paths.serverPath, "C:\\KIV\\kiv_lsrv.exe");
  EXPECT_EQ(paths.queryPath, "C:\\KIV\\kiv_query.exe");
  EXPECT_EQ(paths.licensePath, "D:\\licenses\\gone.lic");
  EXPECT_EQ(paths.logPath, "C:\\KIV\\kiv_lsrv.log");
}

TEST(AboutText, ThreeParagraphsWithVersionWidthAndDate) {
  EXPECT_EQ(kiv::windows::AboutText(64), "KIV License Server Manager\n\nVersion 1.07 (64-bit)\n\nSep 14, 2007");
  EXPECT_EQ(kiv::windows::AboutText(32), "KIV License Server Manager\n\nVersion 1.07 (32-bit)\n\nSep 14, 2007");
}

}  // namespace
