/*
 * Turns each call into one list view message sent to m_hWnd, which must be bound by then; columns
 * and items live in the control, and nothing is kept here.
 */
#include "list_ctrl.h"

namespace kiv::windows::framework {

int CListCtrl::InsertColumn(int column, const char *heading, int format, int width, int subItem) {
  LVCOLUMNA header{};
  header.mask = LVCF_TEXT | LVCF_FMT;
  header.fmt = format;
  header.pszText = const_cast<char *>(heading);
  // A width or subitem of -1 leaves its mask bit clear, so the control ignores that member.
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

BOOL CListCtrl::DeleteAllItems() { return static_cast<BOOL>(SendMessageA(m_hWnd, LVM_DELETEALLITEMS, 0, 0)); }

void CListCtrl::SetItemCount(int count) { SendMessageA(m_hWnd, LVM_SETITEMCOUNT, count, 0); }

int CListCtrl::GetColumnWidth(int column) const {
  return static_cast<int>(SendMessageA(m_hWnd, LVM_GETCOLUMNWIDTH, column, 0));
}

}  // namespace kiv::windows::framework
