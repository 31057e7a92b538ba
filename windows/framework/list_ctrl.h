// CListCtrl: a list view control of a dialog, bound by DdxControl, in
// report style with columns and owner data: the list keeps only the number
// of items and their states, and asks its dialog for each text it needs
// (LVN_GETDISPINFO) and for the item a typed name finds (LVN_ODFINDITEM).
// The handle is the dialog's; the class only sends it
// messages.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include "window.h"

namespace kiv::windows::framework {

class CListCtrl : public CWnd {
 public:
  // Inserts column `column` with its heading, alignment (LVCFMT_LEFT, ...)
  // and width in pixels, showing subitem `subItem`; the new column's index,
  // or -1.
  int InsertColumn(int column, const char *heading, int format = LVCFMT_LEFT, int width = -1, int subItem = -1);
  BOOL DeleteAllItems();
  // Sets the number of items, each shown as its dialog tells, and repaints.
  void SetItemCount(int count);
  // Width of column `column` in pixels; 0 when there is no such column.
  int GetColumnWidth(int column) const;
};

}  // namespace kiv::windows::framework
