#pragma once

#include <string>

namespace kiv::server {

enum class SystemLogLevel { error, notice };

// Tells the system's own log (syslog on Unix, the event log on Windows)
// about the server; used where the server log itself may not take it.
void ReportToSystemLog(SystemLogLevel level, const std::string &text);

}  // namespace kiv::server
