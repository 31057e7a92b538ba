// The ClockApi of Windows: GetTickCount and Sleep.
#pragma once

#include "clock_api.h"

namespace kiv::windows {

class WindowsClock : public ClockApi {
 public:
  std::uint32_t TickCount() override;
  void Sleep(std::uint32_t milliseconds) override;
};

}  // namespace kiv::windows
