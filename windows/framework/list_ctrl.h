// CListCtrl: a list view control of a dialog, bound by DDX_Control, in
// report style with columns. The handle is the dialog's; the class only
// sends it messages.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include "window.h"

class CListCtrl : public CWnd {
 public:
  // Inserts column `column` with its heading, alignment (LVCFMT_LEFT, ...)
  // and width in pixels, showing subitem `subItem`; the new column's index,
  // or -1.
  int InsertColumn(int column, const char *heading, int format = LVCFMT_LEFT, int width = -1, int subItem = -1);
  // Inserts an item at `item` with `text` in column 0; its index, or -1.
  int InsertItem(int item, const char *text);
  // Sets the text of column `subItem` of item `item`; FALSE when refused.
  BOOL SetItemText(int item, int subItem, const char *text);
  BOOL DeleteAllItems();
  int GetItemCount() const;
  // Makes room for `count` items ahead of inserting them.
  void SetItemCount(int count);
  // Width of column `column` in pixels; 0 when there is no such column.
  int GetColumnWidth(int column) const;
  // Turns redrawing off while many items change, and back on (which
  // repaints the whole control).
  void SetRedraw(BOOL redraw);
};
