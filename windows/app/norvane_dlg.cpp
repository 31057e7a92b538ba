#include "norvane_dlg.h"

#include "about_box_dlg.h"
#include "about_text.h"
#include "norvane_paths.h"
#include "norvane_paths_win.h"
#include "resource.h"
#include "save_file_win.h"

#include <string>

namespace kiv::windows {

CNorvaneDlg::CNorvaneDlg() : framework::CPropertySheet("KIV License Server Manager", nullptr, 0) {
  HINSTANCE iconModule = framework::AfxFindResourceHandle(MAKEINTRESOURCEA(IDR_MAINFRAME), RT_GROUP_ICON);
  m_hIcon = LoadIconA(iconModule, MAKEINTRESOURCEA(IDR_MAINFRAME));
  m_psh.hIcon = m_hIcon;
  // OK and Cancel only: no Help, no Apply.
  m_psh.dwFlags &= ~PSH_HASHELP;
  m_psh.dwFlags |= PSH_NOAPPLYNOW | PSH_USEHICON;
  AddPage(&m_controlPage);
  AddPage(&m_logPage);
}

CNorvaneDlg::~CNorvaneDlg() {
  try {
    SaveSettings();
  } catch (...) {
    // Nothing may leave a destructor; a settings file that cannot be
    // written is not reported.
  }
}

BOOL CNorvaneDlg::OnInitDialog() {
  if (HMENU systemMenu = GetSystemMenu(m_hWnd, FALSE)) {
    char aboutItem[256] = "";
    if (LoadStringA(framework::AfxGetResourceHandle(), IDS_ABOUTBOX, aboutItem, sizeof aboutItem) > 0) {
      AppendMenuA(systemMenu, MF_SEPARATOR, 0, nullptr);
      AppendMenuA(systemMenu, MF_STRING, IDM_ABOUTBOX, aboutItem);
    }
  }
  SendMessageA(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  SendMessageA(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
  LoadSettings();
  return framework::CPropertySheet::OnInitDialog();  // builds the first page with the loaded paths
}

void CNorvaneDlg::OnSysCommand(UINT id, LPARAM lParam) {
  if ((id & 0xFFF0) == IDM_ABOUTBOX) {
    ShowAboutBox();
    return;
  }
  framework::CPropertySheet::OnSysCommand(id, lParam);
}

HCURSOR CNorvaneDlg::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(m_hIcon); }

void CNorvaneDlg::ShowAboutBox() {
  CAboutBoxDlg about;
  about.m_text = AboutText(static_cast<int>(sizeof(void *) * 8));
  about.DoModal();
}

bool CNorvaneDlg::Serialize(framework::CArchive &ar) {
  try {
    if (ar.IsStoring())
      StoreSettingsFields(ar.Writer(), m_settings);
    else
      LoadSettingsFields(ar.Reader(), m_settings);
    return true;
  } catch (...) {
    return false;  // any archive failure ends the operation silently
  }
}

void CNorvaneDlg::LoadSettings() {
  const std::string path = SettingsFilePath(OwnProgramDirectory());
  framework::CFile file;
  if (file.Open(path.c_str(), framework::CFile::modeRead)) {
    framework::CArchive ar(&file, framework::CArchive::load, 4096);
    Serialize(ar);
    ar.Close();
    file.Close();
  }
  m_controlPage.m_serverPath = m_settings.serverPath;
  m_controlPage.m_queryPath = m_settings.queryPath;
  m_controlPage.m_licensePath = m_settings.licensePath;
  m_controlPage.m_logPath = m_settings.logPath;
  m_logPage.m_logFile = m_settings.logPath;
  m_logPage.m_colWidth = m_settings.colWidth;
  m_settingsLoaded = true;
}

// Runs only after the sheet has loaded the file, so that a sheet that never
// opened cannot replace the saved paths with empty ones. The record is
// written to a new file beside the settings file and put in its place once
// it is whole, so a write that fails half-way leaves the previous file as
// it was. Nothing is reported either way.
void CNorvaneDlg::SaveSettings() {
  if (!m_settingsLoaded) return;
  m_settings.licensePath = m_controlPage.m_licensePath.Str();
  m_settings.logPath = m_controlPage.m_logPath.Str();
  m_settings.serverPath = m_controlPage.m_serverPath.Str();
  m_settings.queryPath = m_controlPage.m_queryPath.Str();
  m_settings.colWidth = m_logPage.m_colWidth;

  const std::string path = SettingsFilePath(OwnProgramDirectory());
  bool whole = false;
  std::string partial;
  {
    const HANDLE created = CreateFileBeside(path, partial);
    if (created == INVALID_HANDLE_VALUE) return;
    framework::CFile file;
    file.Attach(created);
    framework::CArchive ar(&file, framework::CArchive::store, 4096);
    whole = Serialize(ar) && ar.Close();
  }
  if (!whole || !MoveFileExA(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    DeleteFileA(partial.c_str());
}

}  // namespace kiv::windows
