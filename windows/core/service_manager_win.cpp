#include "service_manager_win.h"

#include <windows.h>

namespace norvane {

namespace {

SC_HANDLE AsScHandle(ServiceManagerApi::Handle handle) { return reinterpret_cast<SC_HANDLE>(handle); }
ServiceManagerApi::Handle FromScHandle(SC_HANDLE handle) {
  return reinterpret_cast<ServiceManagerApi::Handle>(handle);
}

}  // namespace

ServiceManagerApi::Handle WindowsServiceManager::OpenManager(std::uint32_t access) {
  return FromScHandle(OpenSCManagerA(nullptr, nullptr, access));
}

ServiceManagerApi::Handle WindowsServiceManager::OpenServiceByName(Handle manager, const std::string &name,
                                                             std::uint32_t access) {
  return FromScHandle(OpenServiceA(AsScHandle(manager), name.c_str(), access));
}

bool WindowsServiceManager::QueryStatus(Handle service, ServiceStatus &status) {
  SERVICE_STATUS raw{};
  if (!QueryServiceStatus(AsScHandle(service), &raw)) return false;
  status.currentState = raw.dwCurrentState;
  status.checkPoint = raw.dwCheckPoint;
  status.waitHint = raw.dwWaitHint;
  return true;
}

void WindowsServiceManager::Close(Handle handle) { CloseServiceHandle(AsScHandle(handle)); }

}  // namespace norvane
