// The "Server Control" page: the four paths of the license server, the
// service's status line and the buttons that act on the service.
#pragma once

#include <string>

#include "property_sheet.h"
#include "service_control.h"

namespace kiv::windows {

class ServerControl : public framework::CPropertyPage {
 public:
  ServerControl();

  framework::CString m_licensePath;  // edit 1002
  framework::CString m_logPath;      // edit 1005
  framework::CString m_serverPath;   // edit 1024
  framework::CString m_queryPath;    // edit 1027

 protected:
  void DoDataExchange(framework::CDataExchange *pDX) override;
  BOOL OnInitDialog() override;
  BOOL OnCommand(UINT id) override;

 private:
  // Command handlers, one per button.
  void OnRefresh();
  void OnInstall();
  void OnStart();
  void OnStop();
  void OnUninstall();
  void OnBrowseServer();
  void OnBrowseQuery();
  void OnBrowseLicense();
  void OnBrowseLog();
  void OnViewLicense();
  void OnViewLog();
  void OnQuery();

  // Helpers of the handlers.
  void ShowServiceStatus(const ServiceStatusView &view);
  void ShowServiceOutcome(ServiceOutcome outcome);
  // The service's command line from the members.
  std::string ServiceCommandLine() const;
  void BrowseFor(framework::CString &member, const char *filter, const char *extension, const char *initialName);
  void OpenInEditor(framework::CString ServerControl::*member, const char *failureText);
};

}  // namespace kiv::windows
