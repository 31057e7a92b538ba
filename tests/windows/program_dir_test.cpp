/*
 * Pins down how the program's directory is cut from its module path, how the settings file and the
 * default server paths are built by joining names straight onto it, and the wording of the about
 * text.
 */
#include "program_dir.h"

#include <gtest/gtest.h>

#include <string>

#include "about_text.h"

namespace {

// The cut keeps the last backslash, so a file name can be appended directly: C:\Norvane.exe gives
// C:\. A path whose last backslash is at index 0, or that has none, comes back whole, and forward
// slashes do not count as separators.
TEST(ProgramDirectory, CutAfterTheLastBackslashUnlessItIsTheFirstCharacter) {
  struct Case {
    std::string module, directory;
  };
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
    EXPECT_EQ(norvane::ProgramDirectory(c.module), c.directory);
  }
}

TEST(ProgramDirectory, SettingsFileLiesInTheProgramDirectory) {
  EXPECT_EQ(norvane::SettingsFilePath("C:\\KIV\\"), "C:\\KIV\\kiv_lsrv.bin");
}

// One path is set beforehand, so the same call shows both the filling and the keeping.
TEST(ProgramDirectory, EmptyPathsGetTheirDefaultsAndSetOnesStay) {
  norvane::ServerPaths paths;
  paths.licensePath = "D:\\licenses\\gone.lic";
  norvane::FillDefaultPaths(paths, "C:\\KIV\\");
  EXPECT_EQ(paths.serverPath, "C:\\KIV\\kiv_lsrv.exe");
  EXPECT_EQ(paths.queryPath, "C:\\KIV\\kiv_query.exe");
  EXPECT_EQ(paths.licensePath, "D:\\licenses\\gone.lic");
  EXPECT_EQ(paths.logPath, "C:\\KIV\\kiv_lsrv.log");
}

TEST(AboutText, ThreeParagraphsWithVersionWidthAndDate) {
  EXPECT_EQ(norvane::AboutText(64), "KIV License Server Manager\n\nVersion 1.07 (64-bit)\n\nSep 14, 2007");
  EXPECT_EQ(norvane::AboutText(32), "KIV License Server Manager\n\nVersion 1.07 (32-bit)\n\nSep 14, 2007");
}

}  // namespace
