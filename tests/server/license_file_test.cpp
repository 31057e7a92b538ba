/*
 * Feeds license texts to the parser and compares the features, the socket path or the error
 * message that comes out. The parser gets the text and a file name separately, so its cases need
 * no file on disk; the name serves to place the socket and to begin messages. One test goes
 * through real files to cover opening and reading. Bad input is expected as a LicenseFileError,
 * not as a partly filled result.
 */
#include "lib/license_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

using kiv::server::LicenseFileError;
using kiv::server::ParseLicenseText;

// Mixes the layouts the parser must accept: blank lines, indented comments, a CRLF ending, tabs
// and runs of spaces between words. A FEATURE line without a third value gets timeout 0, and
// feature names are matched with regard to case.
TEST(LicenseFile, ReadsFeaturesSocketAndComments) {
  kiv::server::LicenseFile license = ParseLicenseText(
      "# site license\n"
      "\n"
      "   # indented comment\n"
      "SOCKET run/kiv.sock\r\n"
      "FEATURE CADpro 5\n"
      "  FEATURE\tMeshGen  2   3600  \n",
      "/opt/lic/kiv.lic");
  EXPECT_EQ(license.path, "/opt/lic/kiv.lic");
  EXPECT_EQ(license.socketPath, "/opt/lic/run/kiv.sock");
  ASSERT_EQ(license.features.size(), 2u);
  EXPECT_EQ(license.features[0].name, "CADpro");
  EXPECT_EQ(license.features[0].count, 5);
  EXPECT_EQ(license.features[0].timeoutSeconds, 0);
  EXPECT_EQ(license.features[1].name, "MeshGen");
  EXPECT_EQ(license.features[1].count, 2);
  EXPECT_EQ(license.features[1].timeoutSeconds, 3600);
  ASSERT_NE(license.FindFeature("MeshGen"), nullptr);
  EXPECT_EQ(license.FindFeature("meshgen"), nullptr);
}

// Without a SOCKET line the socket is the license file name plus ".sock". A relative path is taken
// from the directory of the license file, not from the working directory, and the result is
// absolute: "SOCKET s" in /kiv.lic gives /s. Blanks inside the path are kept.
TEST(LicenseFile, PlacesTheSocket) {
  std::string cwd = std::filesystem::current_path().string();
  struct Case {
    const char *text;
    const char *fileName;
    std::string socket;
  } cases[] = {
      {"FEATURE A 1\n", "/opt/lic/kiv.lic", "/opt/lic/kiv.lic.sock"},
      {"FEATURE A 1\n", "kiv.lic", cwd + "/kiv.lic.sock"},
      {"FEATURE A 1\n", "sub/kiv.lic", cwd + "/sub/kiv.lic.sock"},
      {"SOCKET /run/kiv.sock\nFEATURE A 1\n", "sub/kiv.lic", "/run/kiv.sock"},
      {"SOCKET my sock\nFEATURE A 1\n", "/lic/kiv.lic", "/lic/my sock"},
      {"SOCKET s\nFEATURE A 1\n", "kiv.lic", cwd + "/s"},
      {"SOCKET s\nFEATURE A 1\n", "/kiv.lic", "/s"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ParseLicenseText(c.text, c.fileName).socketPath, c.socket) << c.text << c.fileName;
}

// The table holds the start of each message, so long values such as the 20-digit count need no
// full text. Errors about a line carry its number, with comment lines counted; a text without a
// FEATURE line is reported for the file as a whole.
TEST(LicenseFile, NamesTheFileAndLineOfABadLine) {
  struct Case {
    const char *text;
    const char *message;
  } cases[] = {
      {"FEATURE A 1\nLICENSE B 2\n", "kiv.lic:2: unknown keyword \"LICENSE\""},
      {"feature A 1\n", "kiv.lic:1: unknown keyword \"feature\""},
      {"FEATURE A\n", "kiv.lic:1: expected FEATURE name count [timeout-seconds]"},
      {"FEATURE A 1 2 3\n", "kiv.lic:1: expected FEATURE name count [timeout-seconds]"},
      {"# c\nFEATURE A 0\n", "kiv.lic:2: bad count \"0\""},
      {"FEATURE A -3\n", "kiv.lic:1: bad count \"-3\""},
      {"FEATURE A 5x\n", "kiv.lic:1: bad count \"5x\""},
      {"FEATURE A 99999999999999999999\n", "kiv.lic:1: bad count"},
      {"FEATURE A 1000001\n", "kiv.lic:1: bad count"},
      {"FEATURE A 1 0\n", "kiv.lic:1: bad timeout \"0\""},
      {"FEATURE A 1 soon\n", "kiv.lic:1: bad timeout \"soon\""},
      {"FEATURE A 1\nFEATURE A 2\n", "kiv.lic:2: feature A is listed twice"},
      {"FEATURE Auth<app: 1\n", "kiv.lic:1: bad feature name"},
      {"FEATURE Authorized 1\n", "kiv.lic:1: bad feature name \"Authorized\""},
      {"FEATURE A]--1 1\n", "kiv.lic:1: bad feature name"},
      {"FEATURE A 1\nSOCKET\n", "kiv.lic:2: SOCKET needs a path"},
      {"SOCKET a\nSOCKET b\nFEATURE A 1\n", "kiv.lic:2: a second SOCKET line"},
      {"", "kiv.lic: no FEATURE line"},
      {"# only comments\nSOCKET s\n", "kiv.lic: no FEATURE line"},
  };
  for (const Case &c : cases) {
    try {
      ParseLicenseText(c.text, "kiv.lic");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const LicenseFileError &error) {
      // With position 0, rfind can match only at the very start, so 0 means the message begins
      // with the wanted text.
      EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u)
          << "got: " << error.what() << "\nwanted: " << c.message;
    }
  }
}

TEST(LicenseFile, RefusesANulByte) {
  // The explicit length 15 keeps the bytes after the NUL. Built from the bare literal, the string
  // would end at "FEATURE A 1", which is a valid line.
  EXPECT_THROW(ParseLicenseText(std::string("FEATURE A 1\0 2\n", 15), "kiv.lic"), LicenseFileError);
}

TEST(LicenseFile, ValidNames) {
  const std::string longest(63, 'n'), tooLong(64, 'n');
  for (const char *good :
       {"a", "CADpro", "ws-12.example.org", "u_1+x", "clients", "fileserver", "processing2", longest.c_str()})
    EXPECT_TRUE(kiv::server::IsValidName(good)) << good;
  // A name may not end in "client" or "processing", since the space that follows it in a log line
  // could complete a marker, while "clients" and "processing2" pass. "Authorized" is refused
  // anywhere in a name, and 64 characters are one too many.
  for (const char *bad : {"", "two words", "a]b", "a[b", "x--y>", "<app:", "tab\t", "Authorized", "preAuthorizedpost",
                          "caf\xc3\xa9", tooLong.c_str(), "thinclient", "client", "preprocessing"})
    EXPECT_FALSE(kiv::server::IsValidName(bad)) << bad;
}

TEST(LicenseFile, LoadsAFileAndExplainsAMissingOne) {
  // The process id keeps test runs going on at the same time out of each other's directory.
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("license_file_test." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "kiv.lic").string();
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is loaded.
  std::ofstream(path) << "FEATURE CADpro 5\n";
  kiv::server::LicenseFile license = kiv::server::LoadLicenseFile(path);
  EXPECT_EQ(license.features.size(), 1u);
  EXPECT_EQ(license.socketPath, path + ".sock");

  try {
    kiv::server::LoadLicenseFile((dir / "missing.lic").string());
    ADD_FAILURE() << "a missing file was accepted";
  } catch (const LicenseFileError &error) {
    EXPECT_EQ(std::string(error.what()),
              "cannot open license file " + (dir / "missing.lic").string() + ": No such file or directory");
  }
  EXPECT_THROW(kiv::server::LoadLicenseFile(dir.string()), LicenseFileError);
  EXPECT_THROW(kiv::server::LoadLicenseFile(""), LicenseFileError);
  std::filesystem::remove_all(dir);
}

}  // namespace
