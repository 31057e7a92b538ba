/*
 * Keeps the one application object in a file-wide pointer and runs the program through it. The
 * constructor registers the object, so it must exist before RunApplication, which sets the
 * instance and name and then calls InitInstance. The other helpers read the same pointer to find
 * the main window, the resource module and the caption.
 */
#include "app.h"

#include <commctrl.h>

#include <exception>

#include "module_file_name.h"
#include "window.h"

namespace kiv::windows::framework {

namespace {
CWinApp *theApplication = nullptr;
}

CWinApp::CWinApp(const char *appName) {
  theApplication = this;
  if (appName) {
    appName_ = appName;
    explicitName_ = true;
  }
  m_pszAppName = appName_.c_str();
}

CWinApp::~CWinApp() {
  // Only the registered object clears the pointer, so destroying another one leaves it valid.
  if (theApplication == this) theApplication = nullptr;
}

CWinApp *AfxGetApp() { return theApplication; }

CWnd *AfxGetMainWnd() { return theApplication ? theApplication->m_pMainWnd : nullptr; }

HINSTANCE AfxGetResourceHandle() { return theApplication ? theApplication->m_hInstance : GetModuleHandleA(nullptr); }

HINSTANCE AfxFindResourceHandle(LPCSTR name, LPCSTR type) {
  HINSTANCE module = AfxGetResourceHandle();
  // The fallback module is not searched, so a handle returned here does not prove that the
  // resource exists.
  return FindResourceA(module, name, type) ? module : GetModuleHandleA(nullptr);
}

HWND AfxGetSafeOwner(HWND parent) {
  if (parent) return parent;
  CWnd *main = AfxGetMainWnd();
  HWND owner = main ? main->m_hWnd : nullptr;
  // A modal dialog above the main window owns what opens next.
  if (owner) {
    HWND popup = GetLastActivePopup(owner);
    // A disabled popup cannot serve as owner, so the main window stays the owner then.
    if (popup && IsWindowEnabled(popup)) owner = popup;
  }
  return owner;
}

int AfxMessageBox(const char *text, UINT type) {
  const char *caption = theApplication ? theApplication->m_pszAppName : nullptr;
  return MessageBoxA(AfxGetSafeOwner(nullptr), text, caption, type);
}

void AfxReportException(const char *what) {
  CString text;
  text.Format("Unexpected error: %s", what);
  AfxMessageBox(text, MB_ICONSTOP);
}

int RunApplication(HINSTANCE instance) {
  CWinApp *app = theApplication;
  if (!app) return 1;
  app->m_hInstance = instance;
  if (!app->explicitName_) {
    std::string name = OwnModuleFileName();
    // The directory goes first, so a dot in a folder name cannot be taken for the extension:
    // C:\a.b\tool.exe gives tool.exe, then tool.
    const std::string::size_type slash = name.find_last_of("\\/");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    const std::string::size_type dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    app->appName_ = name;
    // Assigning appName_ may move its characters, so the public pointer must be taken again.
    app->m_pszAppName = app->appName_.c_str();
  }
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  try {
    app->InitInstance();
  } catch (const std::exception &e) {
    AfxReportException(e.what());
    return 1;
  } catch (...) {
    AfxReportException("unknown exception");
    return 1;
  }
  return 0;
}

}  // namespace kiv::windows::framework
