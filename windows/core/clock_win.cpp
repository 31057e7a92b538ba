#include "clock_win.h"

#include <windows.h>

namespace norvane {

std::uint32_t WindowsClock::TickCount() { return GetTickCount(); }

void WindowsClock::Sleep(std::uint32_t milliseconds) { ::Sleep(milliseconds); }

}  // namespace norvane
