// Wine scenario of Norvane's settings save against a planted link: the
// save goes to a file of its own beside kiv_lsrv.bin, never through a
// name someone prepared, and leaves nothing behind when it fails.
#include <windows.h>
#include <commctrl.h>
#include <prsht.h>

#include <string>
#include <vector>

#include "check.h"
#include "start_process.h"
#include "win_probe.h"

namespace {

const int kQueryPath = 1027;
const int kServerPath = 1024;

std::string Counted(const std::string &text) { return std::string(1, static_cast<char>(text.size())) + text; }

// The file's encoding written out by hand: four short paths, six widths.
std::string SettingsBytes(const std::string &server, const std::string &license, const std::string &log,
                          const std::string &query) {
  return Counted(server) + Counted(license) + Counted(log) + Counted(query) + std::string(24, '\0');
}

// Names in the driver's folder that begin with "kiv_lsrv.bin." (the
// pattern also matches "kiv_lsrv.bin" itself).
std::vector<std::string> SettingsSiblings() {
  const std::string prefix = "kiv_lsrv.bin.";
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((DriverDirectory() + "kiv_lsrv.bin.*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = found.cFileName;
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return names;
}

// Starts Norvane, types `query` into the query field and closes with OK.
void SaveWithOk(const std::string &query) {
  Program norvane(DriverDirectory() + "Norvane.exe");
  const char *const title = "KIV License Server Manager";
  HWND sheet = WaitFor([&] { return FindTopWindow(norvane.Id(), title); }, "the sheet", 60000);
  auto page = [&] { return reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETCURRENTPAGEHWND, 0, 0)); };
  WaitFor([&] { return FindControl(page(), kServerPath); }, "the Server Control page");
  SetText(FindControl(page(), kQueryPath), query);
  ClickLater(GetDlgItem(sheet, IDOK));
  DWORD exitCode = 1;
  CHECK(norvane.WaitForExit(30000, exitCode));
  CHECK_EQ(exitCode, 0ul);
}

}  // namespace

void SettingsPlantedLink() {
  const std::string dir = DriverDirectory();
  const std::string settings = dir + "kiv_lsrv.bin";
  std::string precious;
  for (int i = 1; i <= 300; ++i) precious += "line " + std::to_string(i) + " of a file the user keeps\r\n";
  WriteFileBytes(dir + "precious.txt", precious);
  // The name the save once used for its temporary file, pointing at the
  // user's file.
  PlantLink(UnixPath(dir + "precious.txt"), settings + ".new");
  WriteFileBytes(settings, SettingsBytes("C:\\s.exe", "C:\\l.lic", "C:\\g.log", "C:\\q.exe"));

  SaveWithOk("C:\\typed\\kiv_query.exe");
  CHECK_EQ(ReadFileBytes(dir + "precious.txt"), precious);
  CHECK_EQ(ReadFileBytes(settings + ".new"), precious);  // the link is left as it was
  CHECK_EQ(ReadFileBytes(settings), SettingsBytes("C:\\s.exe", "C:\\l.lic", "C:\\g.log", "C:\\typed\\kiv_query.exe"));
  CHECK_EQ(ToText(SettingsSiblings().size()), "1");
  CHECK_EQ(SettingsSiblings()[0], "kiv_lsrv.bin.new");

  // A save that cannot be put in place (a folder holds the name) removes
  // its temporary file.
  CHECK(DeleteFileA(settings.c_str()));
  CHECK(CreateDirectoryA(settings.c_str(), nullptr));
  SaveWithOk("C:\\again\\kiv_query.exe");
  CHECK((GetFileAttributesA(settings.c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0);
  CHECK_EQ(ToText(SettingsSiblings().size()), "1");
  CHECK_EQ(ReadFileBytes(dir + "precious.txt"), precious);
}
