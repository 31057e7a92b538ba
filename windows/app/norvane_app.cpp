#include "norvane_app.h"

#include <cstring>

#include "norvane_dlg.h"

namespace kiv::windows {

// The one application object; named after the program file ("Norvane").
CNorvaneApp theApp;

BOOL CNorvaneApp::InitInstance() {
  OSVERSIONINFOA version;
  std::memset(&version, 0, sizeof version);
  version.dwOSVersionInfoSize = sizeof version;
  GetVersionExA(&version);  // a failure leaves the platform id 0, which is refused below
  if (version.dwPlatformId != VER_PLATFORM_WIN32_NT) {
    MessageBoxA(nullptr, "This program must be running on Windows NT/2K/XP or above.", "Server Manager",
                MB_ICONSTOP | MB_OK);
    return FALSE;
  }
  {
    CNorvaneDlg sheet;
    m_pMainWnd = &sheet;
    sheet.DoModal();
    m_pMainWnd = nullptr;
  }  // the sheet's destructor saves the settings
  return FALSE;
}

}  // namespace kiv::windows
