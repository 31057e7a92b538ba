/*
 * Shows dialog IDD_ABOUTBOX with `m_text`, which the caller sets before DoModal.
 */
#include "about_box_dlg.h"

#include "resource.h"

namespace kiv::windows {

CAboutBoxDlg::CAboutBoxDlg() : framework::CDialog(IDD_ABOUTBOX) {}

void CAboutBoxDlg::DoDataExchange(framework::CDataExchange *pDX) { framework::DdxText(pDX, IDC_ABOUT_TEXT, m_text); }

}  // namespace kiv::windows
