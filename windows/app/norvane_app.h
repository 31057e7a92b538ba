// The application object: tests the platform, then runs the property sheet.
#pragma once

#include "app.h"

class CNorvaneApp : public CWinApp {
 public:
  BOOL InitInstance() override;
};
