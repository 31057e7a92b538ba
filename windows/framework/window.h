// Windows, dialogs and field exchange.
//
// CWnd wraps a window handle it does not own. CDialog runs a dialog
// template modally and turns its messages into virtual calls: OnInitDialog,
// OnOK, OnCancel and OnCommand for every other button click; a derived class
// writes its command map as a switch in OnCommand. DoDataExchange moves the
// members to the controls and back through DdxText and DdxControl.
#pragma once

#include <windows.h>

#include <exception>

#include "app.h"
#include "cstring.h"

namespace kiv::windows::framework {

class CDataExchange;

class CWnd {
 public:
  CWnd() = default;
  virtual ~CWnd() = default;
  CWnd(const CWnd &) = delete;
  CWnd &operator=(const CWnd &) = delete;

  // The child control `id`, or null when this window has none.
  HWND GetDlgItem(int id) const { return m_hWnd ? ::GetDlgItem(m_hWnd, id) : nullptr; }
  void SetDlgItemText(int id, const char *text) const;
  // Enables or disables control `id` if this window has it.
  void EnableDlgItem(int id, bool enable) const;

  // Moves every member to its control (`saveAndValidate` false) or every
  // control into its member (true), through DoDataExchange.
  BOOL UpdateData(BOOL saveAndValidate = TRUE);

  HWND m_hWnd = nullptr;

 protected:
  virtual void DoDataExchange(CDataExchange *) {}
};

// The direction and the window of one field exchange.
class CDataExchange {
 public:
  CDataExchange(CWnd *window, BOOL saveAndValidate) : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(window) {}
  BOOL m_bSaveAndValidate;
  CWnd *m_pDlgWnd;
};

// Text of edit or static control `id` <-> `value`.
void DdxText(CDataExchange *pDX, int id, CString &value);
// Binds `control` to control `id` of the dialog.
void DdxControl(CDataExchange *pDX, int id, CWnd &control);

class CDialog : public CWnd {
 public:
  // `parent` null: the main window owns the dialog.
  explicit CDialog(UINT templateId, CWnd *parent = nullptr);

  virtual INT_PTR DoModal();
  void EndDialog(int result);

 protected:
  // Base: shows the members in the controls; TRUE lets Windows set the focus.
  virtual BOOL OnInitDialog();
  // Base: takes the fields over and closes with IDOK.
  virtual void OnOK();
  // Base: closes with IDCANCEL.
  virtual void OnCancel();
  // A button click or menu command other than OK and Cancel; TRUE if handled.
  virtual BOOL OnCommand(UINT id);
  // Any message; return true with `result` set when handled.
  virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR &result);

  // Routes one message of a dialog procedure to the virtual handlers.
  INT_PTR Dispatch(UINT message, WPARAM wParam, LPARAM lParam);

  UINT m_nIDTemplate;
  CWnd *m_pParentWnd;

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};

// Runs `action` for a window procedure, reporting any exception instead of
// letting it reach Windows; `failed` is then the answer.
template <typename Action, typename Result>
Result AfxGuard(Action action, Result failed) noexcept {
  try {
    return action();
  } catch (const std::exception &e) {
    AfxReportException(e.what());
  } catch (...) {
    AfxReportException("unknown exception");
  }
  return failed;
}

}  // namespace kiv::windows::framework
