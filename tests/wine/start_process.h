// Starting a program from a Wine test program. Under the load of a full
// test run, Wine's server now and then fails a process start with
// ERROR_INTERNAL_ERROR (1359) that succeeds a moment later; only that
// failure is tried again, so a real one (no such program) shows at once.
#pragma once

#include <windows.h>

// CreateProcessA with no security attributes and the caller's environment,
// tried up to five times, 200 ms apart, while it fails with
// ERROR_INTERNAL_ERROR. GetLastError() tells why it failed.
inline BOOL StartProcess(const char *application, char *commandLine, BOOL inheritHandles, DWORD flags,
                         const char *directory, STARTUPINFOA *startup, PROCESS_INFORMATION *process) {
  for (int attempt = 1;; ++attempt) {
    if (CreateProcessA(application, commandLine, nullptr, nullptr, inheritHandles, flags, nullptr, directory, startup,
                       process)) {
      return TRUE;
    }
    if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == 5) return FALSE;
    Sleep(200);
  }
}
