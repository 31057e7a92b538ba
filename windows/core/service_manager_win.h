// The ServiceManagerApi of the real Windows service manager (ADVAPI32).
#pragma once

#include "service_control.h"

namespace norvane {

class WindowsServiceManager : public ServiceManagerApi {
 public:
  Handle OpenManager(std::uint32_t access) override;
  Handle OpenServiceByName(Handle manager, const std::string &name, std::uint32_t access) override;
  bool QueryStatus(Handle service, ServiceStatus &status) override;
  void Close(Handle handle) override;
};

}  // namespace norvane
