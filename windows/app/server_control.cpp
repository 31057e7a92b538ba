/*
 * Controls the license server's service from one property page and starts the query program and
 * Notepad on its files. The four path members are the working state: UpdateData(TRUE) copies the
 * edit fields into them and UpdateData(FALSE) copies them back, both through DoDataExchange. A
 * handler that uses a path calls UpdateData(TRUE) first, or it would miss what was typed since the
 * last transfer. Service handlers each make their own service manager and pass the outcome to
 * ShowServiceOutcome, so no member holds the service's state.
 */
#include "server_control.h"

#include <process.h>

#include "clock_win.h"
#include "file.h"
#include "norvane_paths.h"
#include "norvane_paths_win.h"
#include "query_action.h"
#include "registry_win.h"
#include "resource.h"
#include "run_app_system.h"
#include "service_actions.h"
#include "service_manager_win.h"

namespace kiv::windows {

ServerControl::ServerControl() : framework::CPropertyPage(IDD_SERVER_CONTROL) { m_psp.dwFlags &= ~PSP_HASHELP; }

void ServerControl::DoDataExchange(framework::CDataExchange *pDX) {
  framework::DdxText(pDX, IDC_SERVER_PATH, m_serverPath);
  framework::DdxText(pDX, IDC_QUERY_PATH, m_queryPath);
  framework::DdxText(pDX, IDC_LICENSE_PATH, m_licensePath);
  framework::DdxText(pDX, IDC_LOG_PATH, m_logPath);
}

BOOL ServerControl::OnInitDialog() {
  // The values go in by position and are all paths, so a swapped pair would compile and end up in
  // the wrong fields.
  ServerPaths paths{m_serverPath.Str(), m_queryPath.Str(), m_licensePath.Str(), m_logPath.Str()};
  FillDefaultPaths(paths, OwnProgramDirectory());
  m_serverPath = paths.serverPath;
  m_queryPath = paths.queryPath;
  m_licensePath = paths.licensePath;
  m_logPath = paths.logPath;
  if (!framework::CPropertyPage::OnInitDialog()) return FALSE;
  // Comes after the base call because it writes to the page's controls.
  OnRefresh();
  return TRUE;
}

BOOL ServerControl::OnCommand(UINT id) {
  switch (id) {
    case IDC_REFRESH:
      OnRefresh();
      return TRUE;
    case IDC_START:
      OnStart();
      return TRUE;
    case IDC_INSTALL:
      OnInstall();
      return TRUE;
    case IDC_STOP:
      OnStop();
      return TRUE;
    case IDC_UNINSTALL:
      OnUninstall();
      return TRUE;
    case IDC_LICENSE_BROWSE:
      OnBrowseLicense();
      return TRUE;
    case IDC_LOG_BROWSE:
      OnBrowseLog();
      return TRUE;
    case IDC_LICENSE_VIEW:
      OnViewLicense();
      return TRUE;
    case IDC_LOG_VIEW:
      OnViewLog();
      return TRUE;
    case IDC_SERVER_BROWSE:
      OnBrowseServer();
      return TRUE;
    case IDC_QUERY_BROWSE:
      OnBrowseQuery();
      return TRUE;
    case IDC_QUERY:
      OnQuery();
      return TRUE;
    default:
      // FALSE marks an id without a handler here; a handled one gives TRUE even when its action
      // failed.
      return FALSE;
  }
}

void ServerControl::OnRefresh() {
  WindowsServiceManager serviceManager;
  ShowServiceOutcome(QueryServiceOutcome(serviceManager));
}

void ServerControl::OnInstall() {
  UpdateData(TRUE);
  WindowsServiceManager serviceManager;
  WindowsRegistry registry;
  // Hands the user's answer back to InstallKivService, which has no need to know the framework.
  const auto messageBox = [](const std::string &text, std::uint32_t style) {
    return framework::AfxMessageBox(text.c_str(), style);
  };
  ShowServiceOutcome(InstallKivService(serviceManager, registry, messageBox, ServiceCommandLine()));
}

// Blocks the page while the service starts: a tenth of its wait hint per
// look, then 800 ms.
void ServerControl::OnStart() {
  WindowsServiceManager serviceManager;
  WindowsClock clock;
  // The fields are taken over only if StartKivService asks for the command line, and then just
  // before it is built.
  ShowServiceOutcome(StartKivService(serviceManager, clock, [this] {
    UpdateData(TRUE);
    return ServiceCommandLine();
  }));
}

// Neither this nor OnUninstall passes a path on, so the fields are not taken over.
void ServerControl::OnStop() {
  WindowsServiceManager serviceManager;
  WindowsClock clock;
  ShowServiceOutcome(StopKivService(serviceManager, clock));
}

void ServerControl::OnUninstall() {
  WindowsServiceManager serviceManager;
  WindowsClock clock;
  ShowServiceOutcome(UninstallKivService(serviceManager, clock));
}

std::string ServerControl::ServiceCommandLine() const {
  // The namespace is spelled out because the member of the same name hides the free function. The
  // query path is no part of the service's command line.
  return kiv::windows::ServiceCommandLine(m_serverPath.Str(), m_licensePath.Str(), m_logPath.Str());
}

void ServerControl::ShowServiceOutcome(ServiceOutcome outcome) { ShowServiceStatus(ViewOfOutcome(outcome)); }

void ServerControl::ShowServiceStatus(const ServiceStatusView &view) {
  SetDlgItemText(IDC_SERVICE_STATUS, view.statusText.c_str());
  // Without `setsButtons` only the text changes, and the four buttons stay as the last outcome
  // left them.
  if (!view.setsButtons) return;
  EnableDlgItem(IDC_INSTALL, view.buttons.install);
  EnableDlgItem(IDC_START, view.buttons.start);
  EnableDlgItem(IDC_STOP, view.buttons.stop);
  EnableDlgItem(IDC_UNINSTALL, view.buttons.uninstall);
}

void ServerControl::OnBrowseServer() { BrowseFor(m_serverPath, "KIV License Server (*.exe)|*.exe|", "exe", "*.exe"); }

void ServerControl::OnBrowseQuery() {
  BrowseFor(m_queryPath, "KIV License Server Query(*.exe)|*.exe|", "exe", "*.exe");
}

void ServerControl::OnBrowseLicense() { BrowseFor(m_licensePath, "License file (*.lic)|*.lic|", "lic", "*.lic"); }

void ServerControl::OnBrowseLog() { BrowseFor(m_logPath, "Log file (*.log)|*.log|", "log", "*.log"); }

// The fields are not taken over first: a chosen file puts every field back
// to its member.
void ServerControl::BrowseFor(framework::CString &member, const char *filter, const char *extension,
                              const char *initialName) {
  framework::CFileDialog dialog(TRUE, extension, initialName, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, filter);
  if (dialog.DoModal() != IDOK) return;
  member = dialog.GetPathName();
  UpdateData(FALSE);
}

void ServerControl::OnViewLicense() {
  OpenInEditor(&ServerControl::m_licensePath, "Cannot open license file!\nPlease check the file or notepad.");
}

void ServerControl::OnViewLog() {
  OpenInEditor(&ServerControl::m_logPath, "Cannot open log file!\nPlease check the file or notepad.");
}

void ServerControl::OpenInEditor(framework::CString ServerControl::*member, const char *failureText) {
  char windowsDirectory[2048];
  const UINT length = GetWindowsDirectoryA(windowsDirectory, sizeof windowsDirectory);
  // The call gives 0 on failure and the size it needs, terminator included, when the buffer is too
  // small: 2047 characters still fit, while 2048 give 2049 and are refused.
  if (length == 0 || length >= sizeof windowsDirectory) {
    framework::AfxMessageBox("Cannot get the windows directory!", MB_OK);
    return;
  }
  framework::CString editor;
  editor.Format("%s%s", windowsDirectory, "\\notepad.exe");
  // Must come before the member is read below, so that the editor gets the path now in the field.
  UpdateData(TRUE);
  framework::CString file;
  file.Format("%s", (this->*member).GetString());
  // _P_NOWAIT returns while the editor is still open, so the page stays usable. A result of -1
  // means that the editor did not start; a file missing on disk is not noticed here. The cast
  // makes the end of the variable arguments a null of pointer size.
  if (_spawnl(_P_NOWAIT, editor, editor.GetString(), file.GetString(), static_cast<const char *>(nullptr)) == -1)
    framework::AfxMessageBox(failureText, MB_OK);
}

// Runs the query application on the license file and shows what it printed.
// The page does not answer until the application has closed its output.
void ServerControl::OnQuery() {
  // Lets a query use paths just typed, without closing the sheet first.
  UpdateData(TRUE);
  SystemRunAppApi api;
  const RunAppOutput output = RunApp(api, QueryCommandLine(m_queryPath.Str(), m_licensePath.Str()).c_str());
  const QueryMessage message = QueryMessageOf(output);
  framework::AfxMessageBox(message.text.c_str(), message.style);
}

}  // namespace kiv::windows
