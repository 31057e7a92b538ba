#include "list_ctrl.h"

int CListCtrl::InsertColumn(int column, const char *heading, int format, int width, int subItem) {
  LVCOLUMNA header{};
  header.mask = LVCF_TEXT | LVCF_FMT;
  header.fmt = format;
  header.pszText = const_cast<char *>(heading);
  if (width != -1) {
    header.mask |= LVCF_WIDTH;
    header.cx = width;
  }
  if (subItem != -1) {
    header.mask |= LVCF_SUBITEM;
    header.iSubItem = subItem;
  }
  return static_cast<int>(SendMessageA(m_hWnd, LVM_INSERTCOLUMNA, column, reinterpret_cast<LPARAM>(&header)));
}

int CListCtrl::InsertItem(int item, const char *text) {
  LVITEMA entry{};
  entry.mask = LVIF_TEXT;
  entry.iItem = item;
  entry.pszText = const_cast<char *>(text);
  return static_cast<int>(SendMessageA(m_hWnd, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&entry)));
}

BOOL CListCtrl::SetItemText(int item, int subItem, const char *text) {
  LVITEMA entry{};
  entry.iSubItem = subItem;
  entry.pszText = const_cast<char *>(text);
  return static_cast<BOOL>(SendMessageA(m_hWnd, LVM_SETITEMTEXTA, item, reinterpret_cast<LPARAM>(&entry)));
}

BOOL CListCtrl::DeleteAllItems() { return static_cast<BOOL>(SendMessageA(m_hWnd, LVM_DELETEALLITEMS, 0, 0)); }

int CListCtrl::GetItemCount() const { return static_cast<int>(SendMessageA(m_hWnd, LVM_GETITEMCOUNT, 0, 0)); }

void CListCtrl::SetItemCount(int count) { SendMessageA(m_hWnd, LVM_SETITEMCOUNT, count, 0); }

int CListCtrl::GetColumnWidth(int column) const {
  return static_cast<int>(SendMessageA(m_hWnd, LVM_GETCOLUMNWIDTH, column, 0));
}

void CListCtrl::SetRedraw(BOOL redraw) {
  SendMessageA(m_hWnd, WM_SETREDRAW, redraw, 0);
  if (redraw) InvalidateRect(m_hWnd, nullptr, TRUE);
}
