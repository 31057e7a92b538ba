// kiv_lsrv.exe LICENSE LOG: the license server on Windows. Run by the service
// manager it is the service KIVLicenseServer; started from a console it
// serves in the foreground until Ctrl+C.
#include <windows.h>

#include <cstdio>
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

// Service-specific exit code when the command line does not name two files.
constexpr DWORD kBadArgumentsExitCode = 2;
constexpr DWORD kStartWaitHintMs = 10000;

std::string licensePath, logPath;
bool argumentsValid = false;

SERVICE_STATUS_HANDLE statusHandle = nullptr;
SERVICE_STATUS status{};

void reportStatus(DWORD state, DWORD exitCode = NO_ERROR, DWORD serviceExitCode = 0) {
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  status.dwWin32ExitCode = exitCode;
  status.dwServiceSpecificExitCode = serviceExitCode;
  bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  status.dwCheckPoint = pending ? status.dwCheckPoint + 1 : 0;
  status.dwWaitHint = pending ? kStartWaitHintMs : 0;
  ::SetServiceStatus(statusHandle, &status);
}

void reportEnd(int result) {
  if (result == 0)
    reportStatus(SERVICE_STOPPED);
  else
    reportStatus(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, static_cast<DWORD>(result));
}

DWORD WINAPI serviceControl(DWORD control, DWORD, void *, void *) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      reportStatus(SERVICE_STOP_PENDING);
      kiv::requestServerStop();
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI serviceMain(DWORD, char **) {
  statusHandle = ::RegisterServiceCtrlHandlerExA(kServiceName, serviceControl, nullptr);
  if (!statusHandle) return;
  reportStatus(SERVICE_START_PENDING);
  if (!argumentsValid) {
    reportEnd(static_cast<int>(kBadArgumentsExitCode));
    return;
  }
  kiv::ServerStartHooks hooks;
  hooks.startStep = [] { reportStatus(SERVICE_START_PENDING); };
  hooks.serving = [] { reportStatus(SERVICE_RUNNING); };
  reportEnd(kiv::runLicenseServer(licensePath, logPath, hooks));
}

// Ctrl+C, Ctrl+Break and closing the console end the server cleanly.
BOOL WINAPI consoleControl(DWORD) {
  kiv::requestServerStop();
  return TRUE;
}

// A service starts in the system folder: relative paths are taken against
// the program's own directory instead, from a console too.
std::string programDirectory() {
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    DWORD length = ::GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return "";
    if (length < buffer.size()) return kiv::directoryOf(std::string(buffer.data(), length));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

int main(int argc, char **argv) {
  int first = 0;
  const int options = kiv::parseCommonOptions(argc, argv, "kiv_lsrv", kUsage, first);
  if (options == 0 || options == 1) return options;  // --help or --version answered
  // A wrong option, like wrong paths, still reaches the service manager,
  // which then learns why the service did not start.
  const bool optionsValid = options < 0;
  if (optionsValid && argc - first == 2 && argv[first][0] != '\0' && argv[first + 1][0] != '\0') {
    try {
      std::string directory = programDirectory();
      licensePath = kiv::pathAgainst(directory, argv[first]);
      logPath = kiv::pathAgainst(directory, argv[first + 1]);
      argumentsValid = true;
    } catch (const std::exception &failure) {
      std::fprintf(stderr, "kiv_lsrv: %s\n", failure.what());
    }
  }

  SERVICE_TABLE_ENTRYA services[] = {{const_cast<char *>(kServiceName), serviceMain}, {nullptr, nullptr}};
  if (::StartServiceCtrlDispatcherA(services)) return 0;
  if (::GetLastError() != ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
    std::fprintf(stderr, "kiv_lsrv: cannot connect to the service manager (error %lu)\n",
                 static_cast<unsigned long>(::GetLastError()));
    return 1;
  }
  // Started from a console: serve in the foreground.
  if (!argumentsValid) {
    if (optionsValid) std::fputs(kUsage, stderr);  // a wrong option has said so already
    return 2;
  }
  ::SetConsoleCtrlHandler(consoleControl, TRUE);
  return kiv::runLicenseServer(licensePath, logPath);
}
