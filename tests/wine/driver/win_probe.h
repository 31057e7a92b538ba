// Looking at and driving another program's windows from outside, by window
// messages only: what the Wine tests use to drive Norvane.exe.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// The folder of this driver, ending in a backslash; Norvane.exe and its
// settings file sit there too.
std::string DriverDirectory();

// A started program; the handles are closed on destruction.
class Program {
 public:
  explicit Program(const std::string &path);
  ~Program();
  Program(const Program &) = delete;
  Program &operator=(const Program &) = delete;

  DWORD Id() const { return info_.dwProcessId; }
  // Waits for the program to end; false if it is still running after the
  // time-out. The exit code is stored in `exitCode`.
  bool WaitForExit(DWORD timeoutMs, DWORD &exitCode);

 private:
  PROCESS_INFORMATION info_{};
};

// Polls `probe` every 50 ms until it yields a window or the time runs out
// (then fails the check with `what`, and what `seen` tells, if given).
HWND WaitFor(const std::function<HWND()> &probe, const std::string &what, DWORD timeoutMs = 30000,
             const std::function<std::string()> &seen = {});
// Polls until `condition` holds or the time runs out.
void WaitUntil(const std::function<bool()> &condition, const std::string &what, DWORD timeoutMs = 30000,
               const std::function<std::string()> &seen = {});
// Polls until `control` shows `expected`; on time-out the check fails with
// what it showed last.
void WaitForText(HWND control, const std::string &expected, const std::string &what, DWORD timeoutMs = 30000);
// Polls until the file holds exactly `expected` (so also until it is
// whole); on time-out the check fails with what it held last.
void WaitForFileBytes(const std::string &path, const std::string &expected, DWORD timeoutMs = 30000);
// Waits until `window` no longer exists at all (hidden is not enough): a
// dialog is destroyed only once its modal loop has ended, so a click posted
// afterwards reaches the loop of the window that opened it. Not a sign
// that the handler that ran the dialog has done its work.
void WaitUntilDestroyed(HWND window, const std::string &what);

// A visible top-level window of process `pid` (0: any) for which
// `matches(window)` holds.
HWND FindTopWindowOf(DWORD pid, const std::function<bool(HWND)> &matches);
// A visible top-level window of process `pid` (0: any) with exactly this title.
HWND FindTopWindow(DWORD pid, const std::string &title);
// Any visible top-level window whose title contains `part` (any process).
HWND FindTopWindowContaining(const std::string &part);

// The first descendant of `parent` with control id `id`, or null.
HWND FindControl(HWND parent, int id);
// The first descendant of `parent` of window class `className`, or null.
HWND FindDescendantOfClass(HWND parent, const std::string &className);
// Every direct child of `parent` that is a visible button.
std::vector<HWND> VisibleButtons(HWND parent);

// Has `window` and its children paint what is due, for a screenshot.
void PaintNow(HWND window);

std::string WindowText(HWND window);
void SetText(HWND window, const std::string &text);
std::string ClassName(HWND window);

// Presses a button and waits for its handler to finish.
void Click(HWND button);
// Presses a button without waiting, for buttons that open a modal dialog.
void ClickLater(HWND button);

// Texts of the tabs of a tab control in process `pid`.
std::vector<std::string> TabTexts(DWORD pid, HWND tabControl);

// The whole content of a file, or "<missing>" when it cannot be read.
std::string ReadFileBytes(const std::string &path);
void WriteFileBytes(const std::string &path, const std::string &bytes);
bool FileExists(const std::string &path);

// The Unix name of a Windows path, as Wine maps it.
std::string UnixPath(const std::string &path);
// A Unix symbolic link at `link` (a Windows path) to `unixTarget`, made by
// the system's ln, as a local user would make it.
void PlantLink(const std::string &unixTarget, const std::string &link);
