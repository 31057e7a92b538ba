// A modal property sheet with pages, on the common controls' PropertySheetA.
//
// CPropertyPage is a dialog template shown as one tab; its tab text is the
// template's caption. The page hears the sheet's notifications as virtual
// calls: OnKillActive when the user leaves it (base: take the fields over),
// OnOK when the sheet is confirmed with OK (base: nothing).
//
// CPropertySheet subclasses the sheet window the moment it is created, so
// that its own OnInitDialog runs before the common control builds the first
// page, and so that OnSysCommand and OnQueryDragIcon reach the derived class.
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <prsht.h>

#include <string>
#include <vector>

#include "window.h"

namespace kiv::windows::framework {

class CPropertyPage : public CDialog {
 public:
  explicit CPropertyPage(UINT templateId);

  PROPSHEETPAGEA m_psp;

 protected:
  // Leaving the page for another tab, or OK: TRUE lets the user go.
  virtual BOOL OnKillActive();
  // The sheet was confirmed with OK; runs for every page that was shown.
  void OnOK() override;
  // The sheet was cancelled.
  void OnCancel() override;
  // Base: the sheet's notifications; a derived page chains to it.
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR &result) override;

 private:
  static INT_PTR CALLBACK PageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};

class CPropertySheet : public CWnd {
 public:
  CPropertySheet(const char *caption, CWnd *parent = nullptr, UINT selectPage = 0);

  // Pages appear as tabs in the order they are added.
  void AddPage(CPropertyPage *page);
  // Shows the sheet and returns when it has closed (PropertySheetA's result).
  virtual INT_PTR DoModal();

  PROPSHEETHEADERA m_psh;

 protected:
  // Base: lets the common control build the sheet and show its first page.
  virtual BOOL OnInitDialog();
  // Base: the default handling of the system command.
  virtual void OnSysCommand(UINT id, LPARAM lParam);
  // Base: the default answer.
  virtual HCURSOR OnQueryDragIcon();
  // Hands the message being handled to the sheet window's own procedure.
  LRESULT Default();

 private:
  struct Message {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  };
  static LRESULT CALLBACK SheetProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK CreationHook(int code, WPARAM wParam, LPARAM lParam);
  void Subclass(HWND window);
  LRESULT Dispatch(UINT message, WPARAM wParam, LPARAM lParam);

  std::string caption_;
  CWnd *parent_;
  std::vector<CPropertyPage *> pages_;
  std::vector<PROPSHEETPAGEA> pageHeaders_;
  WNDPROC originalProc_ = nullptr;
  Message current_{};
};

}  // namespace kiv::windows::framework
