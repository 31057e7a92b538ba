// The application object: tests the platform, then runs the property sheet.
#pragma once

#include "app.h"

namespace kiv::windows {

class CNorvaneApp : public framework::CWinApp {
 public:
  BOOL InitInstance() override;
};

}  // namespace kiv::windows
