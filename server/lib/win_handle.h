#pragma once

#include <windows.h>

#include <string>

#include "scoped_handle.h"

namespace kiv::server {

// Closes a kernel handle; both null and INVALID_HANDLE_VALUE are none.
struct KernelHandleCloser {
  using Handle = HANDLE;
  static constexpr HANDLE kNone = nullptr;
  bool IsOpen(HANDLE handle) const { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
  void Close(HANDLE handle) const { ::CloseHandle(handle); }
};

// Owns one kernel handle and closes it; movable, not copyable.
using WinHandle = ScopedHandle<KernelHandleCloser>;

// The system's text for a Win32 error code, without its line end.
inline std::string WindowsErrorText(DWORD error) {
  char buffer[512];
  DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, buffer,
                                  sizeof buffer, nullptr);
  while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r' || buffer[length - 1] == ' ' ||
                        buffer[length - 1] == '.'))
    --length;
  std::string text(buffer, length);
  if (text.empty()) text = "error";
  return text + " (" + std::to_string(error) + ")";
}

}  // namespace kiv::server
