// The ClockApi of Windows: GetTickCount and Sleep.
#pragma once

#include "clock_api.h"

namespace norvane {

class WindowsClock : public ClockApi {
 public:
  std::uint32_t TickCount() override;
  void Sleep(std::uint32_t milliseconds) override;
};

}  // namespace norvane
