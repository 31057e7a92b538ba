/*
 * Asks for a name with a buffer that doubles until the name fits, and applies this to the running
 * program's own file.
 */
#include "module_file_name.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <vector>

namespace kiv::windows::framework {

std::string WholeModuleFileName(const std::function<std::uint32_t(char *buffer, std::uint32_t size)> &fill) {
  constexpr std::size_t kLongestPath = 1 << 17;  // 32,767 characters, in bytes of any code page
  std::vector<char> buffer(260);                 // MAX_PATH, enough for most
  for (;;) {
    const std::uint32_t length = fill(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    // A length equal to the size means a cut name, so only a smaller one ends the loop early; a
    // failure's 0 gives an empty string. Sizes go 260, 520 and on to 133,120, the last one tried.
    if (length < buffer.size() || buffer.size() >= kLongestPath) return std::string(buffer.data(), length);
    buffer.resize(buffer.size() * 2);
  }
}

#ifdef _WIN32
std::string OwnModuleFileName() {
  return WholeModuleFileName(
      [](char *buffer, std::uint32_t size) { return GetModuleFileNameA(nullptr, buffer, size); });
}
#endif

}  // namespace kiv::windows::framework
