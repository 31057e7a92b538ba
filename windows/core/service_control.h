// What the "Server Control" page shows about the KIVLicenseServer service,
// decided without any window: the service manager is reached through the
// ServiceManagerApi seam, whose real form calls the Windows service manager
// and whose test form is a fake.
#pragma once

#include <cstdint>
#include <string>

namespace norvane {

constexpr const char *kServiceName = "KIVLicenseServer";
constexpr const char *kServiceDisplayName = "KIV License Server";

// Access rights and states as the service manager numbers them.
constexpr std::uint32_t kManagerAllAccess = 0xF003F;
constexpr std::uint32_t kServiceAllAccess = 0xF01FF;
constexpr std::uint32_t kServiceStateStopped = 1;
constexpr std::uint32_t kServiceStateStartPending = 2;
constexpr std::uint32_t kServiceStateStopPending = 3;
constexpr std::uint32_t kServiceStateRunning = 4;

struct ServiceStatus {
  std::uint32_t currentState = 0;
  std::uint32_t checkPoint = 0;
  std::uint32_t waitHint = 0;
};

// The calls of the service manager that the page makes. Handles are opaque
// numbers, 0 meaning none; every handle returned must be given to Close.
class ServiceManagerApi {
 public:
  using Handle = std::uintptr_t;
  virtual ~ServiceManagerApi() = default;
  virtual Handle OpenManager(std::uint32_t access) = 0;
  virtual Handle OpenServiceByName(Handle manager, const std::string &name, std::uint32_t access) = 0;
  virtual bool QueryStatus(Handle service, ServiceStatus &status) = 0;
  virtual void Close(Handle handle) = 0;
};

// Closes a handle of a ServiceManagerApi when it goes out of scope.
class ScopedServiceHandle {
 public:
  ScopedServiceHandle(ServiceManagerApi &api, ServiceManagerApi::Handle handle)
      : api_(api), handle_(handle) {}
  ~ScopedServiceHandle() {
    if (handle_) api_.Close(handle_);
  }
  ScopedServiceHandle(const ScopedServiceHandle &) = delete;
  ScopedServiceHandle &operator=(const ScopedServiceHandle &) = delete;
  ServiceManagerApi::Handle get() const { return handle_; }
  explicit operator bool() const { return handle_ != 0; }

 private:
  ServiceManagerApi &api_;
  ServiceManagerApi::Handle handle_;
};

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

}  // namespace norvane
