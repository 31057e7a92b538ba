/*
 * Ties dialog objects to their windows and moves data between members and controls. DoModal passes
 * the object as the dialog's creation parameter; DialogProc stores it as a window property at
 * WM_INITDIALOG, and from then on Dispatch offers each message to OnMessage before it looks for
 * button clicks. UpdateData sets the direction of an exchange, and DoDataExchange names the
 * controls; the base handlers fill the controls in OnInitDialog and read them back in OnOK.
 */
#include "window.h"

#include <exception>
#include <vector>

#include "app.h"

namespace kiv::windows::framework {

namespace {
constexpr const char *kDialogObjectProp = "NorvaneFramework.CDialog";
}

void CWnd::SetDlgItemText(int id, const char *text) const {
  if (HWND item = GetDlgItem(id)) SetWindowTextA(item, text);
}

void CWnd::EnableDlgItem(int id, bool enable) const {
  if (HWND item = GetDlgItem(id)) EnableWindow(item, enable);
}

BOOL CWnd::UpdateData(BOOL saveAndValidate) {
  // Without a window nothing is moved, and FALSE makes OnOK keep the dialog open. TRUE only says
  // that the exchange ran.
  if (!m_hWnd) return FALSE;
  CDataExchange exchange(this, saveAndValidate);
  DoDataExchange(&exchange);
  return TRUE;
}

void DdxText(CDataExchange *pDX, int id, CString &value) {
  HWND control = pDX->m_pDlgWnd->GetDlgItem(id);
  if (!control) return;
  if (pDX->m_bSaveAndValidate) {
    // One byte more for the terminating zero. The reported length can exceed the real one, so the
    // count GetWindowTextA returns decides what is kept.
    std::vector<char> text(static_cast<std::size_t>(GetWindowTextLengthA(control)) + 1);
    const int length = GetWindowTextA(control, text.data(), static_cast<int>(text.size()));
    value = std::string(text.data(), static_cast<std::size_t>(length > 0 ? length : 0));
  } else {
    SetWindowTextA(control, value);
  }
}

void DdxControl(CDataExchange *pDX, int id, CWnd &control) {
  // The first exchange binds, in either direction; later ones keep the handle.
  if (!control.m_hWnd) control.m_hWnd = pDX->m_pDlgWnd->GetDlgItem(id);
}

CDialog::CDialog(UINT templateId, CWnd *parent) : m_nIDTemplate(templateId), m_pParentWnd(parent) {}

INT_PTR CDialog::DoModal() {
  HWND owner = AfxGetSafeOwner(m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr);
  return DialogBoxParamA(AfxGetResourceHandle(), MAKEINTRESOURCEA(m_nIDTemplate), owner, DialogProc,
                         reinterpret_cast<LPARAM>(this));
}

void CDialog::EndDialog(int result) { ::EndDialog(m_hWnd, result); }

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  if (UpdateData(TRUE)) EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::OnCommand(UINT) { return FALSE; }

bool CDialog::OnMessage(UINT, WPARAM, LPARAM, INT_PTR &) { return false; }

INT_PTR CDialog::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
  INT_PTR result = 0;
  // Comes first, so an override can also take over a WM_COMMAND, even one for OK or Cancel.
  if (OnMessage(message, wParam, lParam, result)) return result;
  if (message != WM_COMMAND) return FALSE;
  const UINT id = LOWORD(wParam);
  const UINT code = HIWORD(wParam);
  // BN_CLICKED is 0, which menu commands carry as well, so both pass; other notifications, such as
  // an edit's EN_CHANGE, stop here. Enter and Esc arrive as IDOK and IDCANCEL.
  if (code != BN_CLICKED) return FALSE;
  switch (id) {
    case IDOK:
      OnOK();
      return TRUE;
    case IDCANCEL:
      OnCancel();
      return TRUE;
    default:
      return OnCommand(id);
  }
}

INT_PTR CALLBACK CDialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto *dialog = reinterpret_cast<CDialog *>(lParam);
    // Set before OnInitDialog, whose work on the controls can already send messages here.
    SetPropA(window, kDialogObjectProp, dialog);
    dialog->m_hWnd = window;
    return AfxGuard([&] { return static_cast<INT_PTR>(dialog->OnInitDialog()); }, INT_PTR{TRUE});
  }
  auto *dialog = static_cast<CDialog *>(GetPropA(window, kDialogObjectProp));
  if (!dialog) return FALSE;
  if (message == WM_NCDESTROY) {
    RemovePropA(window, kDialogObjectProp);
    dialog->m_hWnd = nullptr;
    return FALSE;
  }
  return AfxGuard([&] { return dialog->Dispatch(message, wParam, lParam); }, INT_PTR{FALSE});
}

}  // namespace kiv::windows::framework
