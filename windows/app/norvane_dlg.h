// The property sheet that is Norvane's whole user interface, with its two
// pages. It loads the settings file into the pages when its window is
// created and writes it back when the sheet object is destroyed.
#pragma once

#include "file.h"
#include "log_parser.h"
#include "norvane_settings.h"
#include "property_sheet.h"
#include "server_control.h"

namespace kiv::windows {

class CNorvaneDlg : public framework::CPropertySheet {
 public:
  CNorvaneDlg();
  ~CNorvaneDlg() override;  // saves the settings, however the sheet closed

 protected:
  BOOL OnInitDialog() override;
  void OnSysCommand(UINT id, LPARAM lParam) override;
  HCURSOR OnQueryDragIcon() override;

 private:
  // Reads or writes the record; false when the archive failed part-way.
  bool Serialize(framework::CArchive &ar);
  void LoadSettings();
  void SaveSettings();
  void ShowAboutBox();

  ServerControl m_controlPage;
  LogParser m_logPage;
  NorvaneSettings m_settings;  // the paths and widths as the file holds them
  HICON m_hIcon;
  bool m_settingsLoaded = false;
};

}  // namespace kiv::windows
