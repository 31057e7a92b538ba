#include "about_box_dlg.h"

#include "resource.h"

CAboutBoxDlg::CAboutBoxDlg() : CDialog(IDD_ABOUTBOX) {}

void CAboutBoxDlg::DoDataExchange(CDataExchange *pDX) { DDX_Text(pDX, IDC_ABOUT_TEXT, m_text); }
