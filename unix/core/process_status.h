// Whether the license server runs, judged from the system's process list.
#pragma once

#include <string_view>

// Name that marks the license server's line in the process list.
inline constexpr std::string_view kServerProcessName = "kiv_lsrv";

// True when one "ps -ae" line shows the server: it holds the server's name
// and its process-id column (the first field) is not `own_pid`.
bool IsServerProcessLine(std::string_view line, long own_pid);

// Runs "ps -ae" through the shell and reads its whole output. True when a
// line shows the server; false also when the command cannot be started.
bool ServerIsRunning(long own_pid);
