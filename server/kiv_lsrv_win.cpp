// kiv_lsrv.exe LICENSE LOG: the license server on Windows. Run by the service
// manager it is the service KIVLicenseServer; started from a console it
// serves in the foreground until Ctrl+C.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "lib/command_line.h"
#include "lib/license_server.h"
#include "lib/paths.h"

namespace {

const char kServiceName[] = "KIVLicenseServer";

const char kUsage[] =
    "usage: kiv_lsrv.exe [--] LICENSE LOG\n"
    "       kiv_lsrv.exe --help | --version\n"
    "Serves the licenses of the license file LICENSE and writes the server log\n"
    "LOG (an existing LOG is renamed first). Relative paths are taken against\n"
    "the directory of kiv_lsrv.exe. Runs as the service KIVLicenseServer, or\n"
    "from a console until Ctrl+C.\n";

// Service-specific exit codes: the command line does not name two files;
// the server could not start (its log says why).
constexpr DWORD kBadArgumentsExitCode = 2;
constexpr DWORD kNotStartedExitCode = 1;
constexpr DWORD kStopWaitHintMs = 10000;

std::string licensePath, logPath;
bool argumentsValid = false;
// Started before the service manager is told of the service, so that the
// service is running at the first look after its start, and served on a
// thread of its own from then on: clients are answered while the main
// thread learns whether it runs as a service (Wine takes seconds to refuse
// a server started from a console).
std::unique_ptr<kiv::server::StartedServer> server;
HANDLE servingThread = nullptr;
int servedStatus = 0;

// Who ends the process with the server's exit status: the main thread,
// once it knows what it is (a service, or a server started from a
// console), or else the serving thread, when the server ends (Ctrl+C)
// while the main thread still waits to learn that it is no service.
enum : LONG { kUndecided, kMainThreadEnds, kServingThreadEnds };
volatile LONG whoEnds = kUndecided;

// Claims the end for the main thread; false when the serving thread is
// ending the process already.
bool MainThreadEnds() {
  return ::InterlockedCompareExchange(&whoEnds, kMainThreadEnds, kUndecided) != kServingThreadEnds;
}

DWORD WINAPI ServeOnThread(void *) {
  servedStatus = kiv::server::ServeLicenseServer(*server);
  if (::InterlockedCompareExchange(&whoEnds, kServingThreadEnds, kUndecided) == kUndecided) {
    std::fflush(nullptr);
    ::ExitProcess(static_cast<UINT>(servedStatus));
  }
  return 0;
}

// Waits for the server to end (serving it here when its thread could not
// be made) and returns its exit status.
int ServedToTheEnd() {
  if (!servingThread) return kiv::server::ServeLicenseServer(*server);
  ::WaitForSingleObject(servingThread, INFINITE);
  ::CloseHandle(servingThread);
  servingThread = nullptr;
  return servedStatus;
}

SERVICE_STATUS_HANDLE statusHandle = nullptr;
SERVICE_STATUS status{};

void ReportStatus(DWORD state, DWORD exitCode = NO_ERROR, DWORD serviceExitCode = 0) {
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  status.dwWin32ExitCode = exitCode;
  status.dwServiceSpecificExitCode = serviceExitCode;
  const bool pending = state == SERVICE_STOP_PENDING;
  status.dwCheckPoint = pending ? status.dwCheckPoint + 1 : 0;
  status.dwWaitHint = pending ? kStopWaitHintMs : 0;
  ::SetServiceStatus(statusHandle, &status);
}

void ReportEnd(DWORD result) {
  if (result == 0)
    ReportStatus(SERVICE_STOPPED);
  else
    ReportStatus(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, result);
}

DWORD WINAPI ServiceControl(DWORD control, DWORD, void *, void *) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      ReportStatus(SERVICE_STOP_PENDING);
      kiv::server::RequestServerStop();
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// The server has started already (or failed to): the first status it
// reports is where it stands.
void WINAPI ServiceMain(DWORD, char **) {
  if (!MainThreadEnds()) return;
  statusHandle = ::RegisterServiceCtrlHandlerExA(kServiceName, ServiceControl, nullptr);
  if (!statusHandle) return;
  if (!server) {
    ReportEnd(argumentsValid ? kNotStartedExitCode : kBadArgumentsExitCode);
    return;
  }
  ReportStatus(SERVICE_RUNNING);
  ReportEnd(static_cast<DWORD>(ServedToTheEnd()));
}

// Ctrl+C, Ctrl+Break, closing the console and the system's shutdown end the
// server cleanly. A user's logoff is left alone: a service sees it too.
BOOL WINAPI ConsoleControl(DWORD event) {
  if (event == CTRL_LOGOFF_EVENT) return FALSE;
  kiv::server::RequestServerStop();
  return TRUE;
}

// A service starts in the system folder: relative paths are taken against
// the program's own directory instead, from a console too.
std::string ProgramDirectory() {
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    DWORD length = ::GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return "";
    if (length < buffer.size()) return kiv::server::DirectoryOf(std::string(buffer.data(), length));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

int main(int argc, char **argv) {
  int first = 0;
  const int options = kiv::server::ParseCommonOptions(argc, argv, "kiv_lsrv", kUsage, first);
  if (options == 0 || options == 1) return options;  // --help or --version answered
  // A wrong option, like wrong paths, still reaches the service manager,
  // which then learns why the service did not start.
  const bool optionsValid = options < 0;
  if (optionsValid && argc - first == 2 && argv[first][0] != '\0' && argv[first + 1][0] != '\0') {
    try {
      std::string directory = ProgramDirectory();
      licensePath = kiv::server::PathAgainst(directory, argv[first]);
      logPath = kiv::server::PathAgainst(directory, argv[first + 1]);
      argumentsValid = true;
    } catch (const std::exception &failure) {
      std::fprintf(stderr, "kiv_lsrv: %s\n", failure.what());
    }
  }

  if (argumentsValid) server = kiv::server::StartLicenseServer(licensePath, logPath);
  if (server) {
    servingThread = ::CreateThread(nullptr, 0, ServeOnThread, nullptr, 0, nullptr);
    ::SetConsoleCtrlHandler(ConsoleControl, TRUE);
  }

  SERVICE_TABLE_ENTRYA services[] = {{const_cast<char *>(kServiceName), ServiceMain}, {nullptr, nullptr}};
  if (::StartServiceCtrlDispatcherA(services)) return 0;
  const DWORD error = ::GetLastError();
  if (error != ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
    std::fprintf(stderr, "kiv_lsrv: cannot connect to the service manager (error %lu)\n",
                 static_cast<unsigned long>(error));
    if (servingThread && MainThreadEnds()) {
      kiv::server::RequestServerStop();
      ServedToTheEnd();
    }
    return 1;
  }
  // Started from a console: it serves until Ctrl+C.
  if (!argumentsValid) {
    if (optionsValid) std::fputs(kUsage, stderr);  // a wrong option has said so already
    return 2;
  }
  if (!server) return 1;
  // Should the serving thread have claimed the end first, its ExitProcess
  // ends this wait too.
  MainThreadEnds();
  return ServedToTheEnd();
}
