/*
 * Writes each message to the Windows event log through a source registered and released within the
 * call; if registering fails, the message is dropped.
 */
#include "system_log.h"

#include <windows.h>

namespace kiv::server {

void ReportToSystemLog(SystemLogLevel level, const std::string &text) {
  HANDLE source = ::RegisterEventSourceA(nullptr, "KIVLicenseServer");
  if (!source) return;
  const char *strings[] = {text.c_str()};
  ::ReportEventA(source, level == SystemLogLevel::error ? EVENTLOG_ERROR_TYPE : EVENTLOG_INFORMATION_TYPE, 0, 0,
                 nullptr, 1, 0, strings, nullptr);
  ::DeregisterEventSource(source);
}

}  // namespace kiv::server
