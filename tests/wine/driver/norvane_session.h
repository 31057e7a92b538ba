// What every scenario of the Wine test driver shares: the control ids of
// Norvane's sheet and pages, the driver's folder (where Norvane.exe and its
// settings file sit), screenshots, and one run of Norvane.exe.
#pragma once

#include <windows.h>
#include <prsht.h>

#include <set>
#include <string>

#include "check.h"
#include "win_probe.h"

inline const char *const kSheetTitle = "KIV License Server Manager";

// Control ids of the sheet and its pages.
enum : int {
  kLicensePath = 1002,
  kLicenseBrowse = 1003,
  kLicenseView = 1004,
  kLogPath = 1005,
  kLogBrowse = 1006,
  kLogView = 1007,
  kRefresh = 1009,
  kInstall = 1010,
  kStart = 1011,
  kStop = 1012,
  kUninstall = 1013,
  kQuery = 1014,
  kServerPath = 1024,
  kServerBrowse = 1025,
  kServiceStatus = 1026,
  kQueryPath = 1027,
  kQueryBrowse = 1028,
  kLogTabFile = 1019,
  kAboutText = 1028,
  kFileDialogFilter = 0x470,  // the file type combo box of the common file dialog
};

inline std::string Dir() { return DriverDirectory(); }
inline std::string SettingsFile() { return Dir() + "kiv_lsrv.bin"; }

// Asks the test script for a screenshot of the screen and waits for it; a
// driver run without the script goes on after a short wait.
inline void Screenshot(const std::string &name) {
  const std::string request = Dir() + name + ".shot-request";
  const std::string done = Dir() + name + ".shot-done";
  WriteFileBytes(request, "");
  const DWORD start = GetTickCount();
  while (!FileExists(done) && GetTickCount() - start < 10000) Sleep(50);
  DeleteFileA(done.c_str());
}

// One run of Norvane.exe with its sheet on the screen.
class Norvane {
 public:
  Norvane() : program_(Dir() + "Norvane.exe") {
    // Generous: a loaded machine may take a while to start a Wine process.
    sheet_ = WaitFor([this] { return FindTopWindow(program_.Id(), kSheetTitle); }, "the sheet", 60000);
    WaitFor([this] { return FindControl(Page(), kServerPath); }, "the Server Control page");
    // The page's first Refresh, the last step of its initialisation, fills
    // the status line.
    WaitUntil([this] { return !Field(kServiceStatus).empty(); }, "the Server Control page's status line");
  }

  HWND Sheet() const { return sheet_; }
  DWORD Pid() const { return program_.Id(); }
  HWND Page() const { return reinterpret_cast<HWND>(SendMessageA(sheet_, PSM_GETCURRENTPAGEHWND, 0, 0)); }

  // Control `id` of the page on show.
  HWND Control(int id) const {
    HWND control = FindControl(Page(), id);
    if (!control) throw CheckFailed("no control " + std::to_string(id) + " on the current page");
    return control;
  }
  std::string Field(int id) const { return WindowText(Control(id)); }
  // Waits until field `id` of the page on show holds `expected`: the effect
  // of a handler that the driver cannot wait for otherwise.
  void WaitForField(int id, const std::string &expected) const {
    WaitForText(Control(id), expected, "control " + std::to_string(id) + " to show the expected text");
  }
  void Type(int id, const std::string &text) const { SetText(Control(id), text); }
  bool Enabled(int id) const { return IsWindowEnabled(Control(id)) != FALSE; }

  void SelectTab(int index) const { SendMessageA(sheet_, PSM_SETCURSEL, index, 0); }

  // A top-level window of Norvane, such as a dialog it opened, that this
  // session has not been given before: a dialog that was just closed may
  // still be on the screen for a moment while the next one is awaited.
  HWND WaitForWindow(const std::string &title) {
    HWND found = WaitFor(
        [&] {
          return FindTopWindowOf(program_.Id(),
                                 [&](HWND window) { return WindowText(window) == title && seen_.count(window) == 0; });
        },
        "window \"" + title + "\"");
    seen_.insert(found);
    return found;
  }

  // Presses the sheet's OK (IDOK) or Cancel (IDCANCEL), or its close box
  // (0), and waits for the program to end normally.
  void CloseWith(int button) {
    if (button)
      ClickLater(GetDlgItem(sheet_, button));
    else
      PostMessageA(sheet_, WM_CLOSE, 0, 0);
    DWORD exitCode = 1;
    CHECK(program_.WaitForExit(30000, exitCode));
    CHECK_EQ(exitCode, 0ul);
  }

 private:
  Program program_;
  HWND sheet_ = nullptr;
  std::set<HWND> seen_;  // the windows WaitForWindow has returned
};
