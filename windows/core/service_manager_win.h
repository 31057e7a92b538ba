// The ServiceManagerApi of the real Windows service manager (ADVAPI32).
#pragma once

#include "service_control.h"

namespace kiv::windows {

// Forwards the seam's calls to the Windows service manager without holding any data of its own. A
// manager handle must be opened first, as opening or creating a service needs it; the service
// handle then serves the remaining calls.
class WindowsServiceManager : public ServiceManagerApi {
 public:
  Handle OpenManager(std::uint32_t access) override;
  Handle OpenServiceByName(Handle manager, const std::string &name, std::uint32_t access) override;
  bool QueryStatus(Handle service, ServiceStatus &status) override;
  Handle CreateServiceEntry(Handle manager, const ServiceConfig &config, std::uint32_t access) override;
  bool ChangeConfig(Handle service, const ServiceConfig &config) override;
  bool Start(Handle service) override;
  bool Control(Handle service, std::uint32_t control) override;
  bool Delete(Handle service) override;
  void Close(Handle handle) override;
};

}  // namespace kiv::windows
