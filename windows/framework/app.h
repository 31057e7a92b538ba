// The application object and the process-wide helpers around it. The
// framework's WinMain finds the one CWinApp, names it after the program file
// and calls InitInstance, which runs the whole program.
#pragma once

#include <windows.h>

#include <string>

#include "cstring.h"

namespace kiv::windows::framework {

class CWnd;

// The program's body behind WinMain (win_main.cpp): names the application,
// readies the common controls and runs InitInstance. Returns the exit code.
int RunApplication(HINSTANCE instance);

class CWinApp {
 public:
  // `appName` null: the program file's base name, without ".exe", is used.
  explicit CWinApp(const char *appName = nullptr);
  virtual ~CWinApp();
  CWinApp(const CWinApp &) = delete;
  CWinApp &operator=(const CWinApp &) = delete;

  // Runs the program; the framework ends the process when it returns.
  virtual BOOL InitInstance() = 0;

  const char *m_pszAppName = nullptr;
  HINSTANCE m_hInstance = nullptr;
  CWnd *m_pMainWnd = nullptr;  // owner of message boxes and file dialogs

 private:
  friend int RunApplication(HINSTANCE instance);
  std::string appName_;
  bool explicitName_ = false;
};

CWinApp *AfxGetApp();
CWnd *AfxGetMainWnd();
HINSTANCE AfxGetResourceHandle();

// The module that holds resource `name` of `type` (ours is the program file).
HINSTANCE AfxFindResourceHandle(LPCSTR name, LPCSTR type);

// A message box captioned with the application name, owned by the active
// window of the program. Returns the button pressed.
int AfxMessageBox(const char *text, UINT type = MB_OK);

// The window that dialogs and message boxes opened without a parent belong to.
HWND AfxGetSafeOwner(HWND parent);

// Shows an exception that reached a window procedure, so that none crosses
// into Windows.
void AfxReportException(const char *what);

}  // namespace kiv::windows::framework
