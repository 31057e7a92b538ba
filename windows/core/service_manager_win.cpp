/*
 * Carries each call of the service manager seam to its ANSI Win32 counterpart. Handles cross as
 * plain integers and are cast back to SC_HANDLE just before use, and BOOL results become bool. The
 * class keeps no state, so the caller must hold each handle and close it.
 */
#include "service_manager_win.h"

#include <windows.h>

namespace kiv::windows {

namespace {

// The cast keeps the bits, so a null SC_HANDLE from a failed open becomes 0, the seam's value for
// none.
SC_HANDLE AsScHandle(ServiceManagerApi::Handle handle) { return reinterpret_cast<SC_HANDLE>(handle); }
ServiceManagerApi::Handle FromScHandle(SC_HANDLE handle) { return reinterpret_cast<ServiceManagerApi::Handle>(handle); }

}  // namespace

ServiceManagerApi::Handle WindowsServiceManager::OpenManager(std::uint32_t access) {
  // The two nulls select the local computer and its active services database.
  return FromScHandle(OpenSCManagerA(nullptr, nullptr, access));
}

ServiceManagerApi::Handle WindowsServiceManager::OpenServiceByName(Handle manager, const std::string &name,
                                                                   std::uint32_t access) {
  return FromScHandle(OpenServiceA(AsScHandle(manager), name.c_str(), access));
}

bool WindowsServiceManager::QueryStatus(Handle service, ServiceStatus &status) {
  SERVICE_STATUS raw{};
  // On failure status is left as the caller passed it, since the fields are copied only
  // afterwards.
  if (!QueryServiceStatus(AsScHandle(service), &raw)) return false;
  status.currentState = raw.dwCurrentState;
  status.checkPoint = raw.dwCheckPoint;
  status.waitHint = raw.dwWaitHint;
  return true;
}

ServiceManagerApi::Handle WindowsServiceManager::CreateServiceEntry(Handle manager, const ServiceConfig &config,
                                                                    std::uint32_t access) {
  // Null for the account means LocalSystem here.
  return FromScHandle(CreateServiceA(AsScHandle(manager), config.name.c_str(), config.displayName.c_str(), access,
                                     config.serviceType, config.startType, config.errorControl,
                                     config.commandLine.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
}

bool WindowsServiceManager::ChangeConfig(Handle service, const ServiceConfig &config) {
  // Here null means leave unchanged, so group, dependencies, account and password keep their
  // registered values.
  return ChangeServiceConfigA(AsScHandle(service), config.serviceType, config.startType, config.errorControl,
                              config.commandLine.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                              config.displayName.c_str()) != FALSE;
}

bool WindowsServiceManager::Start(Handle service) { return StartServiceA(AsScHandle(service), 0, nullptr) != FALSE; }

bool WindowsServiceManager::Control(Handle service, std::uint32_t control) {
  SERVICE_STATUS status{};
  // ControlService requires a status buffer; its content is dropped, and success does not mean the
  // service has already stopped.
  return ControlService(AsScHandle(service), control, &status) != FALSE;
}

bool WindowsServiceManager::Delete(Handle service) { return DeleteService(AsScHandle(service)) != FALSE; }

void WindowsServiceManager::Close(Handle handle) { CloseServiceHandle(AsScHandle(handle)); }

}  // namespace kiv::windows
