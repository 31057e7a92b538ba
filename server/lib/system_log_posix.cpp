/*
 * Sends messages to syslog, opened on the first call; the fixed format keeps percent signs in the
 * text literal.
 */
#include "system_log.h"

#include <syslog.h>

namespace kiv::server {

void ReportToSystemLog(SystemLogLevel level, const std::string &text) {
  static bool opened = false;
  if (!opened) {
    ::openlog("kiv_lsrv", LOG_PID | LOG_NDELAY, LOG_DAEMON);
    opened = true;
  }
  ::syslog(level == SystemLogLevel::error ? LOG_ERR : LOG_NOTICE, "%s", text.c_str());
}

}  // namespace kiv::server
