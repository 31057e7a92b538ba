// The About box: one text in static control 1028.
#pragma once

#include "window.h"

namespace kiv::windows {

class CAboutBoxDlg : public framework::CDialog {
 public:
  CAboutBoxDlg();

  framework::CString m_text;

 protected:
  void DoDataExchange(framework::CDataExchange *pDX) override;
};

}  // namespace kiv::windows
