#include "log_parser.h"

#include <string>
#include <utility>

#include "file.h"
#include "norvane_paths_win.h"
#include "resource.h"
#include "save_file_win.h"

namespace kiv::windows {

namespace {

std::string Narrow(const char *text) { return text; }

std::string Narrow(const wchar_t *text) {
  const int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string narrow(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, -1, &narrow[0], size, nullptr, nullptr);
  narrow.pop_back();  // the terminator
  return narrow;
}

// The row a type-ahead search of the list finds by its user, or -1.
template <typename FindItem>
LONG_PTR FoundRow(const ReportRows &rows, const FindItem &find) {
  const UINT flags = find.lvfi.flags;
  if (!find.lvfi.psz || !(flags & (LVFI_STRING | LVFI_PARTIAL))) return -1;
  return rows.Find(Narrow(find.lvfi.psz), find.iStart, (flags & LVFI_PARTIAL) != 0, (flags & LVFI_WRAP) != 0);
}

}  // namespace

LogParser::LogParser() : framework::CPropertyPage(IDD_SERVER_LOG) { m_psp.dwFlags &= ~PSP_HASHELP; }

void LogParser::DoDataExchange(framework::CDataExchange *pDX) {
  framework::DdxControl(pDX, IDC_LOGTAB_LIST, m_logList);
  framework::DdxText(pDX, IDC_LOGTAB_FILE, m_logFile);
}

BOOL LogParser::OnInitDialog() {
  if (m_logFile.IsEmpty()) m_logFile = OwnProgramDirectory() + "kiv_lsrv.log";
  if (!framework::CPropertyPage::OnInitDialog()) return FALSE;
  for (std::size_t column = 0; column < m_colWidth.size(); ++column)
    m_logList.InsertColumn(static_cast<int>(column), kLogColumns[column].title, LVCFMT_LEFT,
                           ColumnWidth(column, m_colWidth[column]), static_cast<int>(column));
  OnRefresh();
  return TRUE;
}

void LogParser::OnOK() {
  for (std::size_t column = 0; column < m_colWidth.size(); ++column)
    m_colWidth[column] = m_logList.GetColumnWidth(static_cast<int>(column));
  framework::CPropertyPage::OnOK();
}

BOOL LogParser::OnCommand(UINT id) {
  switch (id) {
    case IDC_LOGTAB_BROWSE:
      OnBrowse();
      return TRUE;
    case IDC_LOGTAB_REFRESH:
      OnRefresh();
      return TRUE;
    case IDC_LOGTAB_SAVE_AS:
      OnSaveAs();
      return TRUE;
    default:
      return FALSE;
  }
}

// The list holds no texts of its own: it asks for each cell as it paints
// it or is read, and the page answers from the row's record. The page's
// dialog is an ANSI window, so the list asks for texts in the ANSI form;
// its type-ahead search comes in the ANSI form on Windows and in the wide
// one under Wine.
bool LogParser::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR &result) {
  const auto *header = reinterpret_cast<const NMHDR *>(lParam);
  if (message != WM_NOTIFY || header->idFrom != IDC_LOGTAB_LIST)
    return framework::CPropertyPage::OnMessage(message, wParam, lParam, result);
  switch (header->code) {
    case LVN_GETDISPINFOA: {
      LVITEMA &item = reinterpret_cast<NMLVDISPINFOA *>(lParam)->item;
      if ((item.mask & LVIF_TEXT) && item.pszText && item.cchTextMax > 0)
        lstrcpynA(item.pszText, m_rows.Text(item.iItem, item.iSubItem).c_str(), item.cchTextMax);
      break;
    }
    case LVN_ODFINDITEMA:
      SetWindowLongPtrA(m_hWnd, DWLP_MSGRESULT, FoundRow(m_rows, *reinterpret_cast<const NMLVFINDITEMA *>(lParam)));
      break;
    case LVN_ODFINDITEMW:
      SetWindowLongPtrA(m_hWnd, DWLP_MSGRESULT, FoundRow(m_rows, *reinterpret_cast<const NMLVFINDITEMW *>(lParam)));
      break;
    default:
      return framework::CPropertyPage::OnMessage(message, wParam, lParam, result);
  }
  result = TRUE;
  return true;
}

void LogParser::OnBrowse() {
  framework::CFileDialog dialog(TRUE, "log", "*.log", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                                "Server log file (*.log)|*.log|");
  if (dialog.DoModal() != IDOK) return;
  m_logFile = dialog.GetPathName();
  UpdateData(FALSE);
  OnRefresh();
}

// The list is emptied before its records go, since it may ask for a row's
// texts at any time; it is told the new number of rows once they are all
// listed.
void LogParser::OnRefresh() {
  m_logList.DeleteAllItems();
  m_rows = ReportRows();
  SetDlgItemText(IDC_LOGTAB_STATUS, "");
  LogPageReading reading = ReadLogForPage(m_logFile.Str());
  if (!reading.opened) {
    SetDlgItemText(IDC_LOGTAB_STATUS, std::string(kiv::winlog::kOpenFailedStatus).c_str());
    return;
  }
  SetDlgItemText(IDC_LOGTAB_STATUS, std::string(kiv::winlog::kOpenOkayStatus).c_str());
  m_rows = ReportRows(std::move(reading.report));
  m_logList.SetItemCount(m_rows.Count());
  SetDlgItemText(IDC_LOGTAB_STATUS, reading.statusLine.c_str());
}

// A file that cannot be opened is passed over in silence; a save that
// fails while it is written (a full disk) is reported, since the report is
// then not in the file.
void LogParser::OnSaveAs() {
  framework::CFileDialog dialog(FALSE, "txt", "*.txt", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                                "Text File (*.txt)|*.txt|");
  if (dialog.DoModal() != IDOK) return;
  const std::string path = dialog.GetPathName().Str();
  WindowsSaveFileApi files;
  std::string reason;
  if (SaveReport(files, m_rows, path, reason) == SaveResult::kFailed)
    framework::AfxMessageBox(("Cannot save the report to\n" + path + "\n" + reason).c_str(),
                             MB_OK | MB_ICONEXCLAMATION);
}

}  // namespace kiv::windows
