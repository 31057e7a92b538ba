// The sheet seen from inside its own process, for what another process
// cannot read under Wine: the system menu, the sheet's icons and how the
// log list asks for its texts. A probe thread waits for the sheet, checks
// it and closes it; the exit code tells the result. Runs in the Wine test folder like the driver's scenarios.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <string>

#include "app.h"
#include "norvane_dlg.h"
#include "resource.h"

namespace {

int failures = 0;

void Expect(bool condition, const std::string &what) {
  if (condition) return;
  ++failures;
  std::printf("FAIL %s\n", what.c_str());
}

std::string MenuText(HMENU menu, int position) {
  char text[256] = "";
  GetMenuStringA(menu, position, text, sizeof text, MF_BYPOSITION);
  return text;
}

HWND WaitForSheet() {
  for (int i = 0; i < 1200; ++i) {  // up to a minute
    HWND sheet = FindWindowA(nullptr, "KIV License Server Manager");
    if (sheet && GetDlgItem(reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETCURRENTPAGEHWND, 0, 0)), IDC_SERVER_PATH))
      return sheet;
    Sleep(50);
  }
  return nullptr;
}

DWORD WINAPI ProbeSheet(void *) {
  HWND sheet = WaitForSheet();
  Expect(sheet != nullptr, "the sheet appears");
  if (!sheet) ExitProcess(1);

  // The standard entries come first (Wine adds its own "About Wine" to
  // them), then a separator and the About item.
  HMENU menu = GetSystemMenu(sheet, FALSE);
  Expect(menu != nullptr, "the sheet has a system menu");
  const int count = menu ? GetMenuItemCount(menu) : 0;
  std::string items;  // shown on failure
  int closeAt = -1, aboutItems = 0;
  for (int i = 0; i < count; ++i) {
    const UINT id = GetMenuItemID(menu, i);
    items += " [" + std::to_string(static_cast<int>(id)) + " " + MenuText(menu, i) + "]";
    if (id == SC_CLOSE) closeAt = i;
    if (id == IDM_ABOUTBOX) ++aboutItems;
  }
  Expect(closeAt >= 0 && closeAt < count - 2, "Close comes before our entries:" + items);
  Expect(aboutItems == 1, "one About item:" + items);
  if (count >= 2) {
    Expect((GetMenuState(menu, count - 2, MF_BYPOSITION) & MF_SEPARATOR) != 0, "a separator before it:" + items);
    Expect(GetMenuItemID(menu, count - 1) == IDM_ABOUTBOX, "the About item comes last, id 0x10:" + items);
    Expect(MenuText(menu, count - 1) == "&About Norvane...", "the About item's text:" + items);
  }

  const HICON expected = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDR_MAINFRAME));
  const LRESULT big = SendMessageA(sheet, WM_GETICON, ICON_BIG, 0);
  Expect(big != 0 && big == reinterpret_cast<LRESULT>(expected), "the big icon is icon 128");
  Expect(SendMessageA(sheet, WM_GETICON, ICON_SMALL, 0) != 0, "the sheet has a small icon");
  Expect(SendMessageA(sheet, WM_QUERYDRAGICON, 0, 0) == big, "the drag icon is the application icon");

  // The log list keeps no texts: it asks its page, which answers the ANSI
  // form of the question only, so the list must ask in that form.
  SendMessageA(sheet, PSM_SETCURSEL, 1, 0);
  HWND page = reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
  HWND list = GetDlgItem(page, IDC_LOGTAB_LIST);
  Expect(list != nullptr, "the Server Log page shows its list");
  Expect((GetWindowLongA(list, GWL_STYLE) & LVS_OWNERDATA) != 0, "the log list has owner data");
  Expect(SendMessageA(list, WM_NOTIFYFORMAT, reinterpret_cast<WPARAM>(page), NF_REQUERY) == NFR_ANSI,
         "the log list asks its page in the ANSI form");

  PostMessageA(sheet, WM_CLOSE, 0, 0);
  return 0;
}

class SheetTestApp : public kiv::windows::framework::CWinApp {
 public:
  SheetTestApp() : kiv::windows::framework::CWinApp("Norvane") {}
  BOOL InitInstance() override {
    HANDLE probe = CreateThread(nullptr, 0, ProbeSheet, nullptr, 0, nullptr);
    {
      kiv::windows::CNorvaneDlg sheet;
      m_pMainWnd = &sheet;
      sheet.DoModal();
      m_pMainWnd = nullptr;
    }
    WaitForSingleObject(probe, 20000);
    CloseHandle(probe);
    std::printf("%s sheet-in-process\n", failures ? "FAIL" : "PASS");
    std::fflush(stdout);
    ExitProcess(failures ? 1 : 0);
  }
};

SheetTestApp theTestApp;

}  // namespace
