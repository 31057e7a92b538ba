#pragma once

#include <windows.h>

#include <string>

namespace kiv {

// Owns one kernel handle and closes it; movable, not copyable.
class WinHandle {
 public:
  WinHandle() = default;
  explicit WinHandle(HANDLE handle) : handle_(handle) {}
  ~WinHandle() { reset(); }
  WinHandle(WinHandle &&other) noexcept : handle_(other.release()) {}
  WinHandle &operator=(WinHandle &&other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  WinHandle(const WinHandle &) = delete;
  WinHandle &operator=(const WinHandle &) = delete;

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void reset(HANDLE handle = nullptr) {
    if (valid()) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

// The system's text for a Win32 error code, without its line end.
inline std::string windowsErrorText(DWORD error) {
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

}  // namespace kiv
