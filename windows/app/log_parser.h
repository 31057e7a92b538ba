// The "Server Log" page. For now it carries the log path and the list's
// column widths that the settings file keeps; its controls are not bound yet.
#pragma once

#include <array>
#include <cstdint>

#include "norvane_settings.h"
#include "property_sheet.h"

class LogParser : public CPropertyPage {
 public:
  LogParser();

  CString m_logFile;
  std::array<std::int32_t, norvane::kLogColumnCount> m_colWidth{};  // 0 or less: default width
};
