/*
 * Formats in two passes: the first measures the text, the second fills a buffer of that size plus
 * the terminator.
 */
#include "cstring.h"

#include <cstdio>
#include <vector>

namespace kiv::windows::framework {

void CString::Format(const char *format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring pass uses up args, so the second needs its own copy.
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (length < 0) {
    va_end(again);
    text_.clear();
    return;
  }
  std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
  std::vsnprintf(buffer.data(), buffer.size(), format, again);
  va_end(again);
  text_.assign(buffer.data(), static_cast<std::size_t>(length));
}

}  // namespace kiv::windows::framework
