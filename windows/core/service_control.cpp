/*
 * Reduces the service's state to one outcome and maps that outcome to the page's status line and
 * button states. The two functions share no state: the outcome of the query is the input of the
 * view, so the view needs no service manager.
 */
#include "service_control.h"

namespace kiv::windows {

ServiceOutcome QueryServiceOutcome(ServiceManagerApi &api) {
  ScopedServiceHandle manager(api, api.OpenManager(kManagerAllAccess));
  if (!manager) return ServiceOutcome::NoManager;
  // Declared after manager, so on each return it is closed before the manager's handle.
  ScopedServiceHandle service(api, api.OpenServiceByName(manager.Get(), kServiceName, kServiceAllAccess));
  if (!service) return ServiceOutcome::NotInstalled;
  ServiceStatus status;
  if (!api.QueryStatus(service.Get(), status)) return ServiceOutcome::QueryFailed;
  switch (status.currentState) {
    case kServiceStateStopped:
      return ServiceOutcome::Stopped;
    // Both pending states count as Running, so a service still starting or stopping gets only the
    // Stop button.
    case kServiceStateStartPending:
    case kServiceStateStopPending:
    case kServiceStateRunning:
      return ServiceOutcome::Running;
    default:
      return ServiceOutcome::Other;
  }
}

ServiceStatusView ViewOfOutcome(ServiceOutcome outcome) {
  const std::string prefix = "Current status : ";
  switch (outcome) {
    case ServiceOutcome::NoManager:
      return {prefix + "Open service control manager failed (It requires Administrator permission !)",
              true,
              {false, false, false, false}};
    case ServiceOutcome::NotInstalled:
      return {prefix + "Server is not installed", true, {true, false, false, false}};
    case ServiceOutcome::QueryFailed:
      return {prefix + "Query server status failed", true, {false, false, false, false}};
    case ServiceOutcome::Stopped:
      return {prefix + "Server is stopped", true, {false, true, false, true}};
    case ServiceOutcome::Running:
      return {prefix + "Server is running", true, {false, false, true, false}};
    case ServiceOutcome::Other:
      break;
  }
  // Reached for Other, for instance a paused service; the empty button set is a placeholder, since
  // setsButtons is false.
  return {prefix + "Server is in other mode", false, {}};
}

}  // namespace kiv::windows
