// Install, Start, Stop and Uninstall of the KIVLicenseServer service, and the
// check of the TCP time-wait delay that Install makes. GUI-free: the page's
// handlers give them the service manager, the registry, the clock and a
// message box through seams, and show the outcome each action ends with (the
// service state read afresh, as Refresh reads it). Failures of the service
// manager's calls are not reported: that final state shows what happened.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "clock_api.h"
#include "registry_api.h"
#include "service_control.h"

namespace kiv::windows {

// Shows `text` in a message box of `style` (MB_... flags) and answers the
// button pressed (IDYES, IDOK, ...).
using MessageBoxFn = std::function<int(const std::string &text, std::uint32_t style)>;

constexpr std::uint32_t kMbOk = 0x0;
constexpr std::uint32_t kMbYesNo = 0x4;
constexpr std::uint32_t kMbIconQuestion = 0x20;
constexpr std::uint32_t kMbTaskModal = 0x2000;
constexpr int kIdYes = 6;

constexpr const char *kTcpParametersKey = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";
constexpr const char *kTcpTimedWaitDelayValue = "TcpTimedWaitDelay";
// A longer time-wait delay keeps the server's old connections around and can
// keep a restarted server from taking its port again.
constexpr std::uint32_t kTcpTimedWaitDelayLimit = 20;

// How long Start, Stop and Uninstall let the service settle before the
// state is read again.
constexpr std::uint32_t kSettlePauseMs = 800;

// The service's command line: the three paths, each in double quotes, one
// space apart, as they stand.
std::string ServiceCommandLine(const std::string &serverPath, const std::string &licensePath,
                               const std::string &logPath);

// The registration of KIVLicenseServer with `commandLine`: its own process,
// started with the system, normal error control.
ServiceConfig KivServiceConfig(const std::string &commandLine);

// The question asked when TcpTimedWaitDelay is over the limit.
std::string TcpTimedWaitQuestion();

// Makes sure TcpTimedWaitDelay under HKEY_LOCAL_MACHINE is at most 20: an
// absent or unreadable value is set to 20 without asking; a larger one only
// if the user answers Yes. A value that cannot be written is reported; a key
// that cannot be created is not.
void CheckTcpTimedWaitDelay(RegistryApi &registry, const MessageBoxFn &messageBox);

// The pause between two looks at a starting service: a tenth of its wait
// hint, at least one second and at most ten.
std::uint32_t StartPollInterval(std::uint32_t waitHint);

// Waits while the service reports SERVICE_START_PENDING, from `status`, the
// state read just after the start. The wait ends when the state changes, a
// query fails, or the wait hint has passed with the check point never having
// moved past its first value; once it has moved, the wait has no time limit.
void WaitForStart(ServiceManagerApi &api, ClockApi &clock, ServiceManagerApi::Handle service, ServiceStatus status);

// Registers the service with `commandLine` (a service that exists already
// stays as it is, silently), then checks the TCP time-wait delay, unless the
// service manager could not be opened.
ServiceOutcome InstallKivService(ServiceManagerApi &api, RegistryApi &registry, const MessageBoxFn &messageBox,
                                 const std::string &commandLine);

// Rewrites the service's command line and starts it, then waits for the
// start and pauses. `takeFieldsOver` takes the page's fields over and gives
// the command line; it runs once the manager has been asked for, whether or
// not it opened.
ServiceOutcome StartKivService(ServiceManagerApi &api, ClockApi &clock,
                               const std::function<std::string()> &takeFieldsOver);

// Asks the service to stop, pauses, and does not wait for the stop itself.
ServiceOutcome StopKivService(ServiceManagerApi &api, ClockApi &clock);

// Deletes the service (without stopping it first) and pauses.
ServiceOutcome UninstallKivService(ServiceManagerApi &api, ClockApi &clock);

}  // namespace kiv::windows
