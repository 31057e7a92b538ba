// The system's millisecond tick counter and the pause, behind a seam, so
// that the wait for a service start is tested without waiting: the real form
// is clock_win.h, the test form a fake clock that a pause moves on.
#pragma once

#include <cstdint>

namespace kiv::windows {

class ClockApi {
 public:
  virtual ~ClockApi() = default;
  // Milliseconds since the system started, wrapping at 2^32 (GetTickCount).
  virtual std::uint32_t TickCount() = 0;
  virtual void Sleep(std::uint32_t milliseconds) = 0;
};

}  // namespace kiv::windows
