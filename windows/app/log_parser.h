// The "Server Log" page: the log file's path, a status line and the usage
// report as a six-column list, with browse, Refresh and Save as. The log is
// read the first time the page is shown and again at each Refresh; the
// page owns the records of the last reading until the next one or its own
// end, and makes each cell's text from them when the list asks.
#pragma once

#include <array>
#include <cstdint>

#include "list_ctrl.h"
#include "log_listing.h"
#include "norvane_settings.h"
#include "property_sheet.h"

namespace kiv::windows {

class LogParser : public framework::CPropertyPage {
 public:
  LogParser();

  framework::CString m_logFile;                            // edit 1019
  std::array<std::int32_t, kLogColumnCount> m_colWidth{};  // 0 or less: default width

 protected:
  void DoDataExchange(framework::CDataExchange *pDX) override;
  BOOL OnInitDialog() override;
  // The sheet was confirmed with OK: keeps the columns' widths for the
  // settings file.
  void OnOK() override;
  BOOL OnCommand(UINT id) override;
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR &result) override;

 private:
  // Command handlers, one per button.
  void OnBrowse();
  void OnRefresh();
  void OnSaveAs();

  framework::CListCtrl m_logList;  // list 1023, which asks the page for its texts
  ReportRows m_rows;               // the records of the last reading, one row each
};

}  // namespace kiv::windows
