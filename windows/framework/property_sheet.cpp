/*
 * Runs a modal property sheet and brings the messages of its windows to the C++ objects. DoModal
 * copies the page headers, sets a hook for the thread and calls PropertySheetA; the hook catches
 * the sheet window during its creation and subclasses it, so that SheetProc sees its messages
 * first. A page is found through its header's lParam at WM_INITDIALOG and through the dialog's
 * user slot afterwards. Both window procedures run the virtual handlers inside AfxGuard, so no
 * exception passes into Windows.
 */
#include "property_sheet.h"

#include <cstring>

#include "app.h"

namespace kiv::windows::framework {

namespace {
constexpr const char *kSheetObjectProp = "NorvaneFramework.CPropertySheet";
// The sheet whose window is about to be created by DoModal.
CPropertySheet *sheetBeingCreated = nullptr;
}  // namespace

CPropertyPage::CPropertyPage(UINT templateId) : CDialog(templateId) {
  std::memset(&m_psp, 0, sizeof m_psp);
  m_psp.dwSize = sizeof m_psp;
  m_psp.dwFlags = PSP_DEFAULT;
  m_psp.hInstance = AfxGetResourceHandle();
  m_psp.pszTemplate = MAKEINTRESOURCEA(templateId);
  m_psp.pfnDlgProc = PageProc;
  // PageProc gets the object back from this member. DoModal copies the header, so a change to
  // m_psp must come before that call.
  m_psp.lParam = reinterpret_cast<LPARAM>(this);
}

BOOL CPropertyPage::OnKillActive() { return UpdateData(TRUE); }

// Must not fall back to CDialog::OnOK, which would call EndDialog on a page; the sheet closes
// itself, and OnKillActive has already taken the fields over.
void CPropertyPage::OnOK() {}

void CPropertyPage::OnCancel() {}

bool CPropertyPage::OnMessage(UINT message, WPARAM, LPARAM lParam, INT_PTR &result) {
  if (message != WM_NOTIFY) return false;
  const auto *header = reinterpret_cast<const NMHDR *>(lParam);
  LONG_PTR answer = 0;
  switch (header->code) {
    case PSN_KILLACTIVE:
      answer = OnKillActive() ? FALSE : TRUE;  // TRUE keeps the user on the page
      break;
    case PSN_APPLY:
      OnOK();
      answer = PSNRET_NOERROR;
      break;
    case PSN_RESET:
      OnCancel();
      break;
    default:
      return false;
  }
  // The return value of a dialog procedure only says that the notification was handled; the sheet
  // reads the answer itself from DWLP_MSGRESULT.
  SetWindowLongPtrA(m_hWnd, DWLP_MSGRESULT, answer);
  result = TRUE;
  return true;
}

INT_PTR CALLBACK CPropertyPage::PageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    // The sheet passes its copy of the page header, which carries the page.
    // The page is kept in the dialog's user slot rather than as a window
    // property: it is looked up for every message, and a list with owner
    // data asks for each cell it paints; a property costs a trip to the
    // window server under Wine.
    auto *page = reinterpret_cast<CPropertyPage *>(reinterpret_cast<PROPSHEETPAGEA *>(lParam)->lParam);
    // Stored before OnInitDialog runs, because filling the controls there already sends messages
    // back to this procedure.
    SetWindowLongPtrA(window, DWLP_USER, reinterpret_cast<LONG_PTR>(page));
    page->m_hWnd = window;
    return AfxGuard([&] { return static_cast<INT_PTR>(page->OnInitDialog()); }, INT_PTR{TRUE});
  }
  auto *page = reinterpret_cast<CPropertyPage *>(GetWindowLongPtrA(window, DWLP_USER));
  // Messages that come before WM_INITDIALOG, such as WM_SETFONT, find the slot empty and get the
  // default handling.
  if (!page) return FALSE;
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrA(window, DWLP_USER, 0);
    page->m_hWnd = nullptr;
    return FALSE;
  }
  return AfxGuard([&] { return page->Dispatch(message, wParam, lParam); }, INT_PTR{FALSE});
}

CPropertySheet::CPropertySheet(const char *caption, CWnd *parent, UINT selectPage)
    : caption_(caption), parent_(parent) {
  std::memset(&m_psh, 0, sizeof m_psh);
  m_psh.dwSize = sizeof m_psh;
  m_psh.dwFlags = PSH_PROPSHEETPAGE;
  m_psh.hInstance = AfxGetResourceHandle();
  // Points into the sheet's own copy, so the caller's string need not last until DoModal.
  m_psh.pszCaption = caption_.c_str();
  m_psh.nStartPage = selectPage;
}

// Only the pointer is kept: the page stays the caller's and must live until DoModal has returned.
void CPropertySheet::AddPage(CPropertyPage *page) { pages_.push_back(page); }

INT_PTR CPropertySheet::DoModal() {
  // Built afresh, so a second DoModal does not show each page twice. The header points into this
  // vector, which must not change while the sheet is open.
  pageHeaders_.clear();
  for (CPropertyPage *page : pages_) pageHeaders_.push_back(page->m_psp);
  m_psh.nPages = static_cast<UINT>(pageHeaders_.size());
  m_psh.ppsp = pageHeaders_.data();
  m_psh.hwndParent = parent_ ? parent_->m_hWnd : nullptr;

  sheetBeingCreated = this;
  HHOOK hook = SetWindowsHookExA(WH_CBT, CreationHook, nullptr, GetCurrentThreadId());
  const INT_PTR result = PropertySheetA(&m_psh);
  if (hook) UnhookWindowsHookEx(hook);
  // Still set if PropertySheetA failed before it created a dialog window; left so, a later hook
  // could take another dialog for this sheet.
  sheetBeingCreated = nullptr;
  return result;
}

LRESULT CALLBACK CPropertySheet::CreationHook(int code, WPARAM wParam, LPARAM lParam) {
  // This code arrives before the new window gets its first message, early enough for SheetProc to
  // see WM_INITDIALOG.
  if (code == HCBT_CREATEWND && sheetBeingCreated) {
    HWND window = reinterpret_cast<HWND>(wParam);
    char className[16] = "";
    GetClassNameA(window, className, sizeof className);
    // The first dialog window PropertySheetA creates is the sheet itself.
    if (std::strcmp(className, "#32770") == 0) {
      CPropertySheet *sheet = sheetBeingCreated;
      // Cleared at once, since the pages are dialogs of the same window class and would otherwise
      // be subclassed too.
      sheetBeingCreated = nullptr;
      sheet->Subclass(window);
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

void CPropertySheet::Subclass(HWND window) {
  m_hWnd = window;
  // Set before the procedure is swapped, because SheetProc finds its object only through this
  // property.
  SetPropA(window, kSheetObjectProp, this);
  originalProc_ =
      reinterpret_cast<WNDPROC>(SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SheetProc)));
}

LRESULT CALLBACK CPropertySheet::SheetProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto *sheet = static_cast<CPropertySheet *>(GetPropA(window, kSheetObjectProp));
  if (!sheet) return DefWindowProcA(window, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    // The last message of the window: undo the subclassing, then pass it on directly, as Default
    // needs the m_hWnd that is cleared here.
    const WNDPROC original = sheet->originalProc_;
    SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
    RemovePropA(window, kSheetObjectProp);
    sheet->m_hWnd = nullptr;
    return CallWindowProcA(original, window, message, wParam, lParam);
  }
  // A handler can cause further messages to the same window before it returns. Each one saves and
  // restores the message around it, so that Default, called after such a nested message, still
  // forwards the handler's own. AfxGuard returns even after an exception, so the restore is not
  // skipped.
  const Message outer = sheet->current_;
  sheet->current_ = {message, wParam, lParam};
  const LRESULT result = AfxGuard([&] { return sheet->Dispatch(message, wParam, lParam); }, LRESULT{0});
  sheet->current_ = outer;
  return result;
}

LRESULT CPropertySheet::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      return OnInitDialog();
    case WM_SYSCOMMAND:
      // The id is passed unmasked: Windows uses its low four bits itself, so a handler must
      // compare id & 0xFFF0 with the SC_ values.
      OnSysCommand(static_cast<UINT>(wParam), lParam);
      return 0;
    case WM_QUERYDRAGICON:
      return reinterpret_cast<LRESULT>(OnQueryDragIcon());
    default:
      return Default();
  }
}

// Valid only while a handler runs, since it forwards whatever current_ holds.
LRESULT CPropertySheet::Default() {
  return CallWindowProcA(originalProc_, m_hWnd, current_.message, current_.wParam, current_.lParam);
}

BOOL CPropertySheet::OnInitDialog() { return static_cast<BOOL>(Default()); }

void CPropertySheet::OnSysCommand(UINT, LPARAM) { Default(); }

HCURSOR CPropertySheet::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }

}  // namespace kiv::windows::framework
