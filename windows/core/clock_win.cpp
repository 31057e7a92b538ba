/*
 * Passes both calls to Windows.
 */
#include "clock_win.h"

#include <windows.h>

namespace kiv::windows {

std::uint32_t WindowsClock::TickCount() { return GetTickCount(); }

// Without `::` this would call itself.
void WindowsClock::Sleep(std::uint32_t milliseconds) { ::Sleep(milliseconds); }

}  // namespace kiv::windows
