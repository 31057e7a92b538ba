// The Wine tests of Norvane.exe: each scenario starts the real program from
// the driver's folder, drives it through window messages, and checks what it
// shows and the settings file it leaves. Usage: norvane_wine_driver SCENARIO
// (wait-for-sheet and close-sheet are helpers of scripts/run-norvane.sh).
#include <windows.h>
#include <commctrl.h>
#include <prsht.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "check.h"
#include "norvane_session.h"
#include "scenarios_logpage.h"
#include "scenarios_query.h"
#include "scenarios_service.h"
#include "win_probe.h"

namespace {

// The settings file's encoding, written out by hand so that the test does
// not share the program's encoder.
std::string Counted(const std::string &text) {
  std::string bytes;
  if (text.size() < 255) {
    bytes += static_cast<char>(text.size());
  } else {
    bytes += '\xFF';
    bytes += static_cast<char>(text.size() & 0xFF);
    bytes += static_cast<char>(text.size() >> 8);
  }
  return bytes + text;
}

std::string Widths(const std::array<std::int32_t, 6> &widths) {
  std::string bytes;
  for (std::int32_t w : widths)
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((static_cast<std::uint32_t>(w) >> (8 * i)) & 0xFF);
  return bytes;
}

struct Paths {
  std::string server, license, log, query;
};

Paths Defaults() {
  return {Dir() + "kiv_lsrv.exe", Dir() + "kiv.lic", Dir() + "kiv_lsrv.log", Dir() + "kiv_query.exe"};
}

std::string SettingsBytes(const Paths &p, const std::array<std::int32_t, 6> &widths = {}) {
  return Counted(p.server) + Counted(p.license) + Counted(p.log) + Counted(p.query) + Widths(widths);
}

void CheckPaths(const Norvane &app, const Paths &expected) {
  CHECK_EQ(app.Field(kServerPath), expected.server);
  CHECK_EQ(app.Field(kQueryPath), expected.query);
  CHECK_EQ(app.Field(kLicensePath), expected.license);
  CHECK_EQ(app.Field(kLogPath), expected.log);
}

// First start in a fresh prefix with no settings file: the sheet, its tabs
// and buttons, the default paths, the service status line; Cancel writes the
// defaults.
void FirstStart() {
  CHECK(!FileExists(SettingsFile()));
  Norvane app;
  HWND tabs = reinterpret_cast<HWND>(SendMessageA(app.Sheet(), PSM_GETTABCONTROL, 0, 0));
  CHECK_EQ(ToText(TabTexts(app.Pid(), tabs).size()), "2");
  CHECK_EQ(TabTexts(app.Pid(), tabs)[0], "Server Control");
  CHECK_EQ(TabTexts(app.Pid(), tabs)[1], "Server Log");
  std::vector<std::string> buttons;
  for (HWND button : VisibleButtons(app.Sheet()))
    buttons.push_back(std::to_string(GetDlgCtrlID(button)) + " " + WindowText(button));
  CHECK_EQ(ToText(buttons.size()), "2");
  CHECK_EQ(buttons[0], "1 OK");
  CHECK_EQ(buttons[1], "2 Cancel");

  CheckPaths(app, Defaults());
  const std::string notInstalled = "Current status : Server is not installed";
  CHECK_EQ(app.Field(kServiceStatus), notInstalled);
  const std::map<int, bool> enabled = {{kRefresh, true}, {kQuery, true}, {kInstall, true},
                                       {kStart, false},  {kStop, false}, {kUninstall, false}};
  for (const auto &[id, on] : enabled)
    CHECK_EQ(ToText(id) + (app.Enabled(id) ? " on" : " off"), ToText(id) + (on ? " on" : " off"));
  Screenshot("sheet");
  Click(app.Control(kRefresh));
  CHECK_EQ(app.Field(kServiceStatus), notInstalled);
  CHECK(app.Enabled(kInstall) && !app.Enabled(kStart));

  app.CloseWith(IDCANCEL);
  CHECK_EQ(ReadFileBytes(SettingsFile()), SettingsBytes(Defaults()));
  CHECK(!FileExists(SettingsFile() + ".new"));
}

// Typed paths are saved once taken over (leaving the page, or OK), and shown
// at the next start; text typed and then cancelled is not saved.
void SavedPaths() {
  const std::string typedLicense = "C:\\licenses\\typed.lic";
  const std::string untakenLog = "C:\\logs\\never taken over.log";
  {
    Norvane app;
    app.Type(kLicensePath, typedLicense);
    app.SelectTab(1);
    WaitFor([&] { return FindControl(app.Page(), kLogTabFile); }, "the Server Log page");
    app.SelectTab(0);
    WaitFor([&] { return FindControl(app.Page(), kServerPath); }, "the Server Control page again");
    CHECK_EQ(app.Field(kLicensePath), typedLicense);
    app.Type(kLogPath, untakenLog);
    app.CloseWith(IDCANCEL);
  }
  Paths expected = Defaults();
  expected.license = typedLicense;
  CHECK_EQ(ReadFileBytes(SettingsFile()), SettingsBytes(expected));

  const std::string typedQuery = "C:\\Program Files\\KIV\\kiv_query.exe";
  {
    Norvane app;
    CheckPaths(app, expected);
    app.Type(kQueryPath, typedQuery);
    app.CloseWith(IDOK);
  }
  expected.query = typedQuery;
  CHECK_EQ(ReadFileBytes(SettingsFile()), SettingsBytes(expected));

  {
    Norvane app;
    CheckPaths(app, expected);
    app.Type(kServerPath, "C:\\typed\\but\\closed.exe");
    app.CloseWith(0);
  }
  CHECK_EQ(ReadFileBytes(SettingsFile()), SettingsBytes(expected));
}

// A stored file is shown as stored (long paths, paths of missing files,
// widths kept, bytes after the last field dropped); a damaged file keeps the
// fields before the damage and the rest take their defaults; a settings file
// that cannot be written is left alone.
void StoredFile() {
  // 3000 and 2000 bytes: 16-bit length prefixes, and a file larger than the
  // program's 4096-byte archive buffer.
  const Paths stored = {"C:\\" + std::string(2992, 's') + "\\srv.exe",
                        "D:\\" + std::string(1984, 'l') + "\\missing.lic", "D:\\gone\\server.log",
                        "D:\\gone\\kiv_query.exe"};
  const std::array<std::int32_t, 6> widths = {100, -5, 0, 70, 80, 2147483647};
  WriteFileBytes(SettingsFile(), SettingsBytes(stored, widths) + "JUNK");
  {
    Norvane app;
    CheckPaths(app, stored);
    app.CloseWith(IDCANCEL);
  }
  CHECK_EQ(ReadFileBytes(SettingsFile()), SettingsBytes(stored, widths));

  WriteFileBytes(SettingsFile(), Counted("E:\\s.exe") + Counted("E:\\l.lic") + std::string("\x7F", 1) + "cut");
  {
    Norvane app;
    Paths expected = Defaults();
    expected.server = "E:\\s.exe";
    expected.license = "E:\\l.lic";
    CheckPaths(app, expected);
    app.CloseWith(IDOK);
    CHECK_EQ(ReadFileBytes(SettingsFile()), SettingsBytes(expected));
  }

  // A settings "file" that is a folder can be neither read nor replaced:
  // defaults are shown, and closing writes nothing, asks nothing and leaves
  // no partial file behind.
  CHECK(DeleteFileA(SettingsFile().c_str()));
  CHECK(CreateDirectoryA(SettingsFile().c_str(), nullptr));
  {
    Norvane app;
    CheckPaths(app, Defaults());
    app.CloseWith(IDOK);
  }
  CHECK((GetFileAttributesA(SettingsFile().c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0);
  CHECK(!FileExists(SettingsFile() + ".new"));
}

// The version block of Norvane.exe names version 1.07.
void VersionBlock() {
  const std::string exe = Dir() + "Norvane.exe";
  DWORD ignored = 0;
  std::vector<char> block(GetFileVersionInfoSizeA(exe.c_str(), &ignored));
  CHECK(!block.empty());
  CHECK(GetFileVersionInfoA(exe.c_str(), 0, static_cast<DWORD>(block.size()), block.data()));
  VS_FIXEDFILEINFO *fixed = nullptr;
  UINT length = 0;
  CHECK(VerQueryValueA(block.data(), "\\", reinterpret_cast<void **>(&fixed), &length));
  CHECK_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(MAKELONG(7, 1)));
  char *text = nullptr;
  CHECK(VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\FileVersion", reinterpret_cast<void **>(&text),
                       &length));
  CHECK_EQ(std::string(text), "1.07");
}

// The system menu's About item, also under ids that differ only in the low
// four bits, shows the About text; OK closes it. Also checks the version
// block that the About text goes with.
void AboutBox() {
  Norvane app;
  const std::string expected = "KIV License Server Manager\n\nVersion 1.07 (64-bit)\n\nSep 14, 2007";
  for (WPARAM command : {0x10, 0x1F}) {
    PostMessageA(app.Sheet(), WM_SYSCOMMAND, command, 0);
    HWND about = app.WaitForWindow("About");
    CHECK_EQ(WindowText(FindControl(about, kAboutText)), expected);
    if (command == 0x10) Screenshot("about");
    Click(GetDlgItem(about, IDOK));
    WaitUntilDestroyed(about, "the About box");
  }
  app.CloseWith(IDCANCEL);
  VersionBlock();
}

HWND OpenFileDialog(Norvane &app, int browseButton, const std::string &filterLabel) {
  ClickLater(app.Control(browseButton));
  HWND dialog = app.WaitForWindow("Open");
  CHECK_EQ(WindowText(FindControl(dialog, kFileDialogFilter)), filterLabel);
  return dialog;
}

// The file dialog's own name field: the edit control inside its file name box.
HWND FileNameField(HWND dialog) {
  for (int id : {0x47C, 0x480})
    if (HWND field = FindControl(dialog, id)) {
      if (ClassName(field) == "Edit") return field;
      if (HWND inner = FindDescendantOfClass(field, "Edit")) return inner;
    }
  std::string children;
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    children += " " + std::to_string(GetDlgCtrlID(child)) + ":" + ClassName(child);
  throw CheckFailed("no file name field in the file dialog; its controls:" + children);
}

// View opens the typed path in notepad and takes the fields over; a browse
// button sets its own path and puts back the others; a cancelled browse
// changes nothing; each browse button offers its own filter.
void BrowseAndView() {
  const std::string typedLicense = Dir() + "typed.lic";
  const std::string picked = Dir() + "picked.log";
  WriteFileBytes(typedLicense, "license text\r\n");
  WriteFileBytes(picked, "log text\r\n");
  {
    Norvane app;
    app.Type(kLicensePath, typedLicense);
    ClickLater(app.Control(kLicenseView));
    HWND editor = WaitFor([] { return FindTopWindowContaining("typed.lic"); }, "notepad with typed.lic");
    CHECK(ClassName(editor) != "#32770");
    PostMessageA(editor, WM_CLOSE, 0, 0);

    app.Type(kLicensePath, "C:\\typed\\but\\not\\taken.lic");
    HWND dialog = OpenFileDialog(app, kLogBrowse, "Log file (*.log)");
    SetText(FileNameField(dialog), picked);
    Click(GetDlgItem(dialog, IDOK));
    // The handler puts all four members back into the fields, the log path last.
    app.WaitForField(kLogPath, picked);
    CHECK_EQ(app.Field(kLicensePath), typedLicense);
    ClickLater(app.Control(kLogView));
    editor = WaitFor([] { return FindTopWindowContaining("picked.log"); }, "notepad with picked.log");
    PostMessageA(editor, WM_CLOSE, 0, 0);

    const std::pair<int, const char *> others[] = {{kServerBrowse, "KIV License Server (*.exe)"},
                                                   {kQueryBrowse, "KIV License Server Query(*.exe)"},
                                                   {kLicenseBrowse, "License file (*.lic)"}};
    for (const auto &[button, label] : others) {
      dialog = OpenFileDialog(app, button, label);
      if (button == kServerBrowse) Screenshot("browse");
      Click(GetDlgItem(dialog, IDCANCEL));
      WaitUntilDestroyed(dialog, "the file dialog");
    }
    CHECK_EQ(app.Field(kServerPath), Defaults().server);
    CHECK_EQ(app.Field(kLicensePath), typedLicense);
    app.CloseWith(IDCANCEL);
  }
  Paths expected = Defaults();
  expected.license = typedLicense;
  expected.log = picked;
  CHECK_EQ(ReadFileBytes(SettingsFile()), SettingsBytes(expected));
}

// A system that does not report the NT platform: Wine is told to answer as
// Windows 98 for Norvane.exe. One message box, no sheet, and the settings
// file is left as it was.
void OldPlatform() {
  HKEY key = nullptr;
  CHECK(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\AppDefaults\\Norvane.exe", 0, nullptr, 0, KEY_WRITE,
                        nullptr, &key, nullptr) == ERROR_SUCCESS);
  const char version[] = "win98";
  CHECK(RegSetValueExA(key, "Version", 0, REG_SZ, reinterpret_cast<const BYTE *>(version), sizeof version) ==
        ERROR_SUCCESS);
  RegCloseKey(key);
  const std::string sentinel = "not a settings file";
  WriteFileBytes(SettingsFile(), sentinel);

  Program program(Dir() + "Norvane.exe");
  HWND box = WaitFor([&] { return FindTopWindow(program.Id(), "Server Manager"); }, "the platform message box", 60000);
  CHECK_EQ(WindowText(FindControl(box, 0xFFFF)), "This program must be running on Windows NT/2K/XP or above.");
  CHECK(FindTopWindow(program.Id(), kSheetTitle) == nullptr);
  Click(GetDlgItem(box, IDOK));
  DWORD exitCode = 1;
  CHECK(program.WaitForExit(30000, exitCode));
  CHECK_EQ(ReadFileBytes(SettingsFile()), sentinel);
}

// For scripts/run-norvane.sh: waits until a Norvane sheet shows its first
// page, or presses Cancel on it and waits for it to close.
void WaitForSheet() {
  HWND sheet = WaitFor([] { return FindTopWindow(0, kSheetTitle); }, "the sheet", 60000);
  WaitFor([&] { return FindControl(sheet, kServiceStatus); }, "the Server Control page");
  WaitUntil([&] { return !WindowText(FindControl(sheet, kServiceStatus)).empty(); }, "the status line");
}

void CloseSheet() {
  HWND sheet = WaitFor([] { return FindTopWindow(0, kSheetTitle); }, "the sheet");
  ClickLater(GetDlgItem(sheet, IDCANCEL));
  WaitUntil([] { return FindTopWindow(0, kSheetTitle) == nullptr; }, "the sheet to close");
}

}  // namespace

std::string Printable(const std::string &bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
    }
  }
  return out;
}

void SettingsPlantedLink();  // scenarios_settings.cpp

int main(int argc, char **argv) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  const std::map<std::string, void (*)()> scenarios = {
      {"first-start", FirstStart},
      {"saved-paths", SavedPaths},
      {"stored-file", StoredFile},
      {"about-box", AboutBox},
      {"browse-and-view", BrowseAndView},
      {"old-platform", OldPlatform},
      {"service-life-cycle", ServiceLifeCycle},
      {"service-start-failures", ServiceStartFailures},
      {"service-tcp-question", ServiceTcpQuestion},
      {"settings-planted-link", SettingsPlantedLink},
      {"log-page-report", LogPageReport},
      {"log-page-save-targets", LogPageSaveTargets},
      {"log-page-widths", LogPageWidths},
      {"log-page-scroll", LogPageScroll},
      {"log-page-bench", LogPageBench},
      {"query-output", QueryOutput},
      {"query-failures", QueryFailures},
      {"query-waits-for-output", QueryWaitsForOutput},
      {"query-report", QueryReport},
      {"wait-for-sheet", WaitForSheet},
      {"close-sheet", CloseSheet},
  };
  const auto scenario = argc == 2 ? scenarios.find(argv[1]) : scenarios.end();
  if (scenario == scenarios.end()) {
    std::fprintf(stderr, "usage: norvane_wine_driver SCENARIO; scenarios:");
    for (const auto &entry : scenarios) std::fprintf(stderr, " %s", entry.first.c_str());
    std::fprintf(stderr, "\n");
    return 2;
  }
  try {
    scenario->second();
  } catch (const std::exception &e) {
    std::printf("FAIL %s\n%s\n", argv[1], e.what());
    return 1;
  }
  std::printf("PASS %s\n", argv[1]);
  return 0;
}
