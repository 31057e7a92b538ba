/*
 * Installs, starts, stops and uninstalls one service through the service manager seam. None of the
 * four actions reports success from its own calls: each ends in QueryServiceOutcome, which
 * supplies the result on failure paths too. Handles opened on the way are closed before that
 * query, either by an inner block or by explicit resets. Installing also checks a TCP registry
 * value, and the other three pause before the final query once their work on the service has gone
 * through.
 */
#include "service_actions.h"

#include <algorithm>

namespace kiv::windows {

std::string ServiceCommandLine(const std::string &serverPath, const std::string &licensePath,
                               const std::string &logPath) {
  // Each path is quoted so that blanks do not split it: a, b c and d give "a" "b c" "d".
  return "\"" + serverPath + "\" \"" + licensePath + "\" \"" + logPath + "\"";
}

// Shared by install and start, so a service being started is reconfigured with the same settings
// it would be created with.
ServiceConfig KivServiceConfig(const std::string &commandLine) {
  ServiceConfig config;
  config.name = kServiceName;
  config.displayName = kServiceDisplayName;
  config.serviceType = kServiceWin32OwnProcess;
  config.startType = kServiceAutoStart;
  config.errorControl = kServiceErrorNormal;
  config.commandLine = commandLine;
  return config;
}

std::string TcpTimedWaitQuestion() {
  return std::string("Detect a conflict on this registry entry:") + "\n\n" + "HKEY_LOCAL_MACHINE" + "\\" +
         kTcpParametersKey + "\\" + kTcpTimedWaitDelayValue + "\n\n" +
         "It's better to set it to 0x14(20) or smaller. Do you want to do that?" + "\n\n";
}

namespace {

// True when the value is to be written: absent or unreadable, or too large
// and the user agrees.
bool TcpTimedWaitDelayWanted(RegistryApi &registry, const MessageBoxFn &messageBox) {
  std::uint32_t value = 0;
  {
    // The inner block closes this read-only key before the question is shown, so it is not held
    // while the user decides.
    ScopedRegistryKey key(registry, registry.OpenKey(kTcpParametersKey, kKeyQueryValue));
    if (!key) return true;
    if (!registry.QueryValue32(key.Get(), kTcpTimedWaitDelayValue, value)) return true;
  }
  // A value equal to the limit is accepted without a question.
  if (value <= kTcpTimedWaitDelayLimit) return false;
  return messageBox(TcpTimedWaitQuestion(), kMbYesNo | kMbIconQuestion | kMbTaskModal) == kIdYes;
}

}  // namespace

// A missing or unreadable value is written without asking. Failing to open the key for writing
// passes silently; only a failed write is shown to the user.
void CheckTcpTimedWaitDelay(RegistryApi &registry, const MessageBoxFn &messageBox) {
  if (!TcpTimedWaitDelayWanted(registry, messageBox)) return;
  ScopedRegistryKey key(registry, registry.CreateKey(kTcpParametersKey, kKeyWrite));
  if (!key) return;
  if (!registry.SetDwordValue(key.Get(), kTcpTimedWaitDelayValue, kTcpTimedWaitDelayLimit))
    messageBox(std::string("Update registry entry ") + kTcpTimedWaitDelayValue + " failed.", kMbTaskModal | kMbOk);
}

std::uint32_t StartPollInterval(std::uint32_t waitHint) {
  // A tenth of the hint, held between 1 and 10 seconds: 30000 gives 3000, 5000 gives 1000 and
  // 200000 gives 10000.
  return std::clamp<std::uint32_t>(waitHint / 10, 1000, 10000);
}

// Returns nothing, whether the service left the pending state, a query failed or the hint ran out
// without progress; the caller reads the outcome afterwards. The status is a private copy,
// refreshed on each pass, so the interval follows the latest hint.
void WaitForStart(ServiceManagerApi &api, ClockApi &clock, ServiceManagerApi::Handle service, ServiceStatus status) {
  const std::uint32_t startTick = clock.TickCount();
  const std::uint32_t firstCheckPoint = status.checkPoint;
  while (status.currentState == kServiceStateStartPending) {
    clock.Sleep(StartPollInterval(status.waitHint));
    if (!api.QueryStatus(service, status)) return;
    if (status.checkPoint > firstCheckPoint) continue;
    // Unsigned 32-bit difference: right across the tick counter's wrap.
    if (static_cast<std::uint32_t>(clock.TickCount() - startTick) > status.waitHint) return;
  }
}

ServiceOutcome InstallKivService(ServiceManagerApi &api, RegistryApi &registry, const MessageBoxFn &messageBox,
                                 const std::string &commandLine) {
  {
    ScopedServiceHandle manager(api, api.OpenManager(kManagerAllAccess));
    if (!manager) return QueryServiceOutcome(api);
    // Not examined: the final state shows whether the service exists.
    ScopedServiceHandle created(
        api, api.CreateServiceEntry(manager.Get(), KivServiceConfig(commandLine), kServiceAllAccess));
  }
  // Runs after both service handles are closed, since it may wait on a message box, and runs
  // whether or not the entry was created.
  CheckTcpTimedWaitDelay(registry, messageBox);
  return QueryServiceOutcome(api);
}

ServiceOutcome StartKivService(ServiceManagerApi &api, ClockApi &clock,
                               const std::function<std::string()> &takeFieldsOver) {
  {
    ScopedServiceHandle manager(api, api.OpenManager(kManagerAllAccess));
    // Called before the manager is checked, so it takes effect even when the manager could not be
    // opened.
    const std::string commandLine = takeFieldsOver();
    if (!manager) return QueryServiceOutcome(api);
    ScopedServiceHandle service(api, api.OpenServiceByName(manager.Get(), kServiceName, kServiceAllAccess));
    if (!service) {
      // The return expression is evaluated before local destructors run, so without this reset the
      // manager would still be open during the query.
      manager.Reset();
      return QueryServiceOutcome(api);
    }
    ServiceStatus status;
    // The order matters: the new command line must be stored before the start uses it, and a
    // failed step skips the rest. The last call fills the status that WaitForStart begins from.
    if (!api.ChangeConfig(service.Get(), KivServiceConfig(commandLine)) || !api.Start(service.Get()) ||
        !api.QueryStatus(service.Get(), status)) {
      service.Reset();
      manager.Reset();
      return QueryServiceOutcome(api);
    }
    WaitForStart(api, clock, service.Get(), status);
  }
  clock.Sleep(kSettlePauseMs);
  return QueryServiceOutcome(api);
}

namespace {

// Opens the service with `access`, runs `act` on it, closes both handles and,
// when the service could be opened, pauses before the state is read again.
template <typename Act>
ServiceOutcome ActOnService(ServiceManagerApi &api, ClockApi &clock, std::uint32_t access, Act act) {
  {
    ScopedServiceHandle manager(api, api.OpenManager(kManagerAllAccess));
    if (!manager) return QueryServiceOutcome(api);
    ScopedServiceHandle service(api, api.OpenServiceByName(manager.Get(), kServiceName, access));
    if (!service) {
      manager.Reset();
      return QueryServiceOutcome(api);
    }
    // The action's own result is dropped. Leaving the block then closes the service before the
    // manager, ahead of the pause.
    act(service.Get());
  }
  clock.Sleep(kSettlePauseMs);
  return QueryServiceOutcome(api);
}

}  // namespace

ServiceOutcome StopKivService(ServiceManagerApi &api, ClockApi &clock) {
  // Neither the answer nor the status it returns is examined: the state
  // read after the pause shows whether the service stopped.
  return ActOnService(api, clock, kServiceStopAccess,
                      [&](ServiceManagerApi::Handle service) { api.Control(service, kServiceControlStop); });
}

// Windows only marks a service for deletion and removes it once it has stopped and all handles to
// it are closed, so the handles must be gone before the state is read.
ServiceOutcome UninstallKivService(ServiceManagerApi &api, ClockApi &clock) {
  return ActOnService(api, clock, kServiceAllAccess, [&](ServiceManagerApi::Handle service) { api.Delete(service); });
}

}  // namespace kiv::windows
