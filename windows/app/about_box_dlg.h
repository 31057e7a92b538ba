// The About box: one text in static control 1028.
#pragma once

#include "window.h"

class CAboutBoxDlg : public CDialog {
 public:
  CAboutBoxDlg();

  CString m_text;

 protected:
  void DoDataExchange(CDataExchange *pDX) override;
};
