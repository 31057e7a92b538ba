// Whether the license server runs, judged from the system's process list.
#pragma once

#include <string_view>

namespace kiv::unix {

// Name that marks the license server's line in the process list.
inline constexpr std::string_view kServerProcessName = "kiv_lsrv";

// True when one "ps -ae" line shows the server: it holds the server's
// name, its process-id column (the first field) is not `own_pid`, and it
// is not marked as an ended, unreaped process ("<defunct>").
bool IsServerProcessLine(std::string_view line, long own_pid);

// True when process `pid` has ended and waits to be reaped (a zombie), as
// the system's process table tells; false when that cannot be told (no
// such process, no /proc). Some ps list such a process under its plain
// name, without "<defunct>".
bool ProcessIsDefunct(long pid);

// IsServerProcessLine, and the process of the line has not ended.
bool ShowsRunningServer(std::string_view line, long own_pid);

// Runs "ps -ae" through the shell and reads its whole output. True when a
// line shows a running server (ShowsRunningServer); false also when the command cannot be started.
bool ServerIsRunning(long own_pid);

}  // namespace kiv::unix
