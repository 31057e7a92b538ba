// What the "Server Control" page shows about the KIVLicenseServer service,
// decided without any window: the service manager is reached through the
// ServiceManagerApi seam, whose real form calls the Windows service manager
// and whose test form is a fake. The actions on the service are in
// service_actions.h.
#pragma once

#include <cstdint>
#include <string>

#include "seam_handle.h"

namespace kiv::windows {

constexpr const char *kServiceName = "KIVLicenseServer";
constexpr const char *kServiceDisplayName = "KIV License Server";

// Access rights and states as the service manager numbers them.
constexpr std::uint32_t kManagerAllAccess = 0xF003F;
constexpr std::uint32_t kServiceAllAccess = 0xF01FF;
constexpr std::uint32_t kServiceStateStopped = 1;
constexpr std::uint32_t kServiceStateStartPending = 2;
constexpr std::uint32_t kServiceStateStopPending = 3;
constexpr std::uint32_t kServiceStateRunning = 4;
constexpr std::uint32_t kServiceStopAccess = 0x20;
constexpr std::uint32_t kServiceWin32OwnProcess = 0x10;
constexpr std::uint32_t kServiceAutoStart = 2;
constexpr std::uint32_t kServiceErrorNormal = 1;
constexpr std::uint32_t kServiceControlStop = 1;

struct ServiceStatus {
  std::uint32_t currentState = 0;
  std::uint32_t checkPoint = 0;
  std::uint32_t waitHint = 0;
};

// How the service is registered: what CreateServiceA and
// ChangeServiceConfigA are given. No load-order group, tag, dependencies,
// account or password: the service runs as the local system account.
struct ServiceConfig {
  std::string name;
  std::string displayName;
  std::uint32_t serviceType = 0;
  std::uint32_t startType = 0;
  std::uint32_t errorControl = 0;
  std::string commandLine;  // the executable path with its arguments
};

// The calls of the service manager that the page makes. Handles are opaque
// numbers standing for SC_HANDLEs, 0 meaning none; every handle returned must
// be given to Close. The calls that answer bool say whether they succeeded.
class ServiceManagerApi {
 public:
  using Handle = std::uintptr_t;
  virtual ~ServiceManagerApi() = default;
  virtual Handle OpenManager(std::uint32_t access) = 0;
  virtual Handle OpenServiceByName(Handle manager, const std::string &name, std::uint32_t access) = 0;
  virtual bool QueryStatus(Handle service, ServiceStatus &status) = 0;
  // Registers a new service; the handle of the new service, or 0.
  virtual Handle CreateServiceEntry(Handle manager, const ServiceConfig &config, std::uint32_t access) = 0;
  // Rewrites the service's type, start type, error control, command line and
  // display name; its name stays.
  virtual bool ChangeConfig(Handle service, const ServiceConfig &config) = 0;
  // Starts the service with no arguments of its own.
  virtual bool Start(Handle service) = 0;
  virtual bool Control(Handle service, std::uint32_t control) = 0;
  // Marks the service for deletion.
  virtual bool Delete(Handle service) = 0;
  virtual void Close(Handle handle) = 0;
};

// Owns a handle of a ServiceManagerApi (an SC_HANDLE on Windows) and closes
// it when it goes out of scope.
using ScopedServiceHandle = OwnedSeamHandle<ServiceManagerApi>;

enum class ServiceOutcome { NoManager, NotInstalled, QueryFailed, Stopped, Running, Other };

// Opens the manager with full access and the service with full access, reads
// its state and closes what it opened.
ServiceOutcome QueryServiceOutcome(ServiceManagerApi &api);

// Which of the four service buttons may be pressed. Refresh and Query are
// never disabled, so they are not listed.
struct ServiceButtons {
  bool install = false;
  bool start = false;
  bool stop = false;
  bool uninstall = false;
};

struct ServiceStatusView {
  std::string statusText;
  bool setsButtons = false;  // false: the buttons keep their last state
  ServiceButtons buttons;
};

// The status line text and the button states that show an outcome.
ServiceStatusView ViewOfOutcome(ServiceOutcome outcome);

}  // namespace kiv::windows
