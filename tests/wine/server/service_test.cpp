// kiv_lsrv.exe as the service KIVLicenseServer under Wine's real service
// manager, with kiv_client.exe and kiv_query.exe talking to it over its pipe.
// Run by run-service-test.sh in a fresh prefix, from the folder that holds
// the programs. Usage: kiv_service_test.exe life-cycle|start-failure|console
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "start_process.h"

namespace {

// The chosen scenario drives the server, the client and the query program as separate processes,
// and judges them by exit codes, merged output, log contents and service status. A failed check
// throws CheckFailed, which ends the scenario at once. Unwinding then runs the guards, so an
// installed service is stopped and deleted before main reports the failure.
struct CheckFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The detail is evaluated only after the condition has failed. It can therefore call GetLastError
// for the call just tested, or read a file again just for the message, at no cost to a passing
// run.
#define CHECK(condition, detail)                                                                              \
  do {                                                                                                        \
    if (!(condition))                                                                                         \
      throw CheckFailed(std::string(__FILE__) + ":" + std::to_string(__LINE__) + ": " + #condition + "\n  " + \
                        std::string(detail));                                                                 \
  } while (0)

const char kServiceName[] = "KIVLicenseServer";

// Set once in main before a scenario starts, without a trailing backslash. InApp adds the
// separator, and Run uses it as the current directory of the programs it starts.
std::string appDir;

std::string InApp(const std::string &name) { return appDir + "\\" + name; }

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// A file that cannot be opened gives an empty text, not an exception, so the check that follows is
// what fails. Binary mode keeps line ends as they are on disk.
std::string ReadWholeFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream is closed at the end of the statement, so the file is complete before a
// program is started on it. Existing content is replaced.
void WriteWholeFile(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// Owns one service manager handle, which may be null. It can't be copied, as a second owner would
// close the same handle twice.
struct ScHandle {
  SC_HANDLE handle;
  explicit ScHandle(SC_HANDLE h) : handle(h) {}
  ~ScHandle() {
    if (handle) ::CloseServiceHandle(handle);
  }
  ScHandle(const ScHandle &) = delete;
  ScHandle &operator=(const ScHandle &) = delete;
};

// The status stays 0xFFFFFFFF until a finished program's exit code is stored, so a program that
// was left running can't pass for one that returned 0.
struct Ran {
  DWORD status = 0xFFFFFFFF;
  std::string output;  // standard output and standard error, merged
};

// Runs a console program from the program folder to its end (at most 30 s).
Ran Run(const std::string &commandLine, DWORD flags = 0, PROCESS_INFORMATION *started = nullptr) {
  // Both pipe ends are created inheritable, then the read end is taken out of inheritance, so that
  // the child gets only the end it writes to.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) throw CheckFailed("CreatePipe failed");
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process{};
  // The command line is passed as a writable, null-terminated buffer, which c_str() would not
  // give.
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  // Handle inheritance must be on for the child to receive the pipe. With appDir as its current
  // directory, bare names such as kiv.lic in the command lines resolve there.
  if (!StartProcess(nullptr, line.data(), TRUE, flags, appDir.c_str(), &startup, &process))
    throw CheckFailed("cannot run " + commandLine + ", error " + std::to_string(::GetLastError()));
  ::CloseHandle(writeEnd);
  // Our own copy of the write end is closed by now. While it stayed open, the read loop below
  // would never see the end of the output.
  Ran result;
  // With `started` given, Run returns without waiting: the result keeps its initial status and
  // empty output, and the process and thread handles pass to the caller.
  if (started) {
    // The caller ends it; the output is collected then.
    *started = process;
    ::CloseHandle(readEnd);
    return result;
  }
  // The output is drained before the wait for the process. In the other order, a child that filled
  // the pipe would block on its write and never exit.
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) result.output.append(buffer, got);
  ::CloseHandle(readEnd);
  ::WaitForSingleObject(process.hProcess, 30000);
  ::GetExitCodeProcess(process.hProcess, &result.status);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  return result;
}

std::string Quoted(const std::string &text) { return "\"" + text + "\""; }

Ran Query() { return Run(Quoted(InApp("kiv_query.exe")) + " " + Quoted(InApp("kiv.lic"))); }

SERVICE_STATUS StatusOf(SC_HANDLE service) {
  SERVICE_STATUS status{};
  CHECK(::QueryServiceStatus(service, &status), "QueryServiceStatus");
  return status;
}

// Polls the service until it leaves pending, within limitMs; every pending
// status seen must carry a wait hint and a check point that never goes back.
SERVICE_STATUS WaitWhilePending(SC_HANDLE service, DWORD pendingState, DWORD limitMs) {
  // Starting at 0 accepts any first check point. After that 1, 1, 2 passes, while 2, 1 fails.
  DWORD lastCheckPoint = 0;
  ULONGLONG deadline = ::GetTickCount64() + limitMs;
  for (;;) {
    SERVICE_STATUS status = StatusOf(service);
    // Any other state ends the wait, not just the hoped-for one, so callers check which state they
    // got. This comes before the deadline check, so a service that has just left pending is still
    // returned.
    if (status.dwCurrentState != pendingState) return status;
    CHECK(status.dwWaitHint > 0, "a pending service announces how long to wait");
    CHECK(status.dwCheckPoint >= lastCheckPoint, "check points only advance");
    lastCheckPoint = status.dwCheckPoint;
    CHECK(::GetTickCount64() < deadline, "still pending after " + std::to_string(limitMs) + " ms");
    ::Sleep(10);
  }
}

// Installs the service as the manager does: three double-quoted paths.
SC_HANDLE Install(SC_HANDLE manager, const std::string &license, const std::string &log) {
  // The two paths go in as given. With relative names the line ends in "kiv.lic" "kiv_lsrv.log",
  // each within its quotes.
  std::string commandLine = Quoted(InApp("kiv_lsrv.exe")) + " " + Quoted(license) + " " + Quoted(log);
  // Creation fails if a service of this name is still registered, which is why each scenario has
  // to remove its own.
  SC_HANDLE service = ::CreateServiceA(manager, kServiceName, "KIV License Server", SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                       commandLine.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  CHECK(service != nullptr, "CreateServiceA failed, error " + std::to_string(::GetLastError()));
  return service;
}

// The service is auto-start: it must not outlive the scenario.
struct DeleteAtEnd {
  // Borrowed from the ScHandle declared before it. Locals are destroyed in reverse order, so the
  // handle is still open when this destructor runs.
  SC_HANDLE service;
  ~DeleteAtEnd() {
    // Calls the API directly instead of StatusOf, which throws: this may run while a CheckFailed
    // is already unwinding. The wait for the stop is bounded at 100 rounds of 50 ms, about 5
    // seconds.
    SERVICE_STATUS status{};
    if (::QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED) {
      ::ControlService(service, SERVICE_CONTROL_STOP, &status);
      for (int i = 0; i < 100 && ::QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED;
           ++i)
        ::Sleep(50);
    }
    ::DeleteService(service);
  }
};

// Returns the bare name of the first file whose suffix after the log name starts with 2, or an
// empty string if there is none. It can't tell which run left the file, so StartFailure needs a
// folder without an earlier renamed log.
std::string FindOldLog(const std::string &logName) {
  WIN32_FIND_DATAA found;
  HANDLE search = ::FindFirstFileA(InApp(logName + ".2*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return "";
  ::FindClose(search);
  return found.cFileName;
}

// Reads the log the way a viewer does while the server has it open.
std::string ReadSharedLikeAViewer(const std::string &path) {
  // Sharing for writing is required here: the server holds the log open for writing, and without
  // that flag the open would fail with a sharing violation.
  HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  CHECK(file != INVALID_HANDLE_VALUE,
        "the running server's log cannot be opened for reading, error " + std::to_string(::GetLastError()));
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  ::CloseHandle(file);
  return text;
}

void LifeCycle() {
  WriteWholeFile(InApp("kiv.lic"), "# test license\nFEATURE CADpro 2\nFEATURE MeshGen 1\n");
  // Planted so that the start has an earlier log to rename; its content identifies the renamed
  // file below.
  WriteWholeFile(InApp("kiv_lsrv.log"), "old log\n");
  ScHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  CHECK(manager.handle, "OpenSCManagerA");
  // Relative paths: the service runs in the system folder, the server takes
  // them against its own.
  ScHandle service(Install(manager.handle, "kiv.lic", "kiv_lsrv.log"));
  DeleteAtEnd removal{service.handle};

  CHECK(::StartServiceA(service.handle, 0, nullptr), "StartServiceA, error " + std::to_string(::GetLastError()));
  // The server is ready before it connects to the service manager: the
  // first look after the start finds it running.
  SERVICE_STATUS status = StatusOf(service.handle);
  CHECK(status.dwCurrentState == SERVICE_RUNNING, "state at the first look " + std::to_string(status.dwCurrentState));
  CHECK(status.dwControlsAccepted & SERVICE_ACCEPT_STOP, "a running server accepts a stop");

  std::string oldLog = FindOldLog("kiv_lsrv.log");
  CHECK(!oldLog.empty(), "the old log was renamed");
  CHECK(ReadWholeFile(InApp(oldLog)) == "old log\n", ReadWholeFile(InApp(oldLog)));
  std::string log = ReadSharedLikeAViewer(InApp("kiv_lsrv.log"));
  CHECK(log.rfind("Start at     : ", 0) == 0, log);

  Ran checkout = Run(Quoted(InApp("kiv_client.exe")) + " kiv.lic checkout alice ws1 CADpro");
  CHECK(checkout.status == 0 && checkout.output == "1\r\n", checkout.output);
  log = ReadSharedLikeAViewer(InApp("kiv_lsrv.log"));
  CHECK(Contains(log, "\nclient alice on ws1 requesting [1--") && Contains(log, "\n<app: CADpro> startup @ ") &&
            Contains(log, "\nAuthorized\nwaiting for request\n"),
        log);
  // Read with the run-time library too, as a line-reading viewer does.
  CHECK(Contains(ReadWholeFile(InApp("kiv_lsrv.log")), "client alice on ws1"), "read through the C library");

  Ran report = Query();
  CHECK(report.status == 0, report.output);
  // The client process has already ended, yet its checkout still counts: one license in use, held
  // by alice on ws1.
  CHECK(Contains(report.output, "Server       : running, 1 license in use\r\n"), report.output);
  CHECK(Contains(report.output, "  #1    CADpro          alice on ws1 since "), report.output);

  // A second server on the same license file is refused and says why.
  Ran second = Run(Quoted(InApp("kiv_lsrv.exe")) + " kiv.lic second.log");
  CHECK(second.status == 1, second.output);
  CHECK(Contains(second.output, "another server is already running on pipe \\\\.\\pipe\\KIVLicenseServer."),
        second.output);
  CHECK(Contains(ReadWholeFile(InApp("second.log")), "another server is already running"),
        ReadWholeFile(InApp("second.log")));

  Ran denied = Run(Quoted(InApp("kiv_client.exe")) + " kiv.lic checkout bob ws2 Nothing");
  CHECK(denied.status == 1 && Contains(denied.output, "kiv_client: denied: unknown feature Nothing"), denied.output);

  CHECK(::ControlService(service.handle, SERVICE_CONTROL_STOP, &status), "ControlService");
  status = WaitWhilePending(service.handle, SERVICE_STOP_PENDING, 5000);
  CHECK(status.dwCurrentState == SERVICE_STOPPED, "state " + std::to_string(status.dwCurrentState));
  CHECK(status.dwWin32ExitCode == NO_ERROR, "exit code " + std::to_string(status.dwWin32ExitCode));
  log = ReadWholeFile(InApp("kiv_lsrv.log"));
  // The search starts just before the final newline, so it finds the one that ends the line before
  // the last. For "a\nserver shutdown @ x\n", 22 characters long, it starts at 20 and finds index
  // 1, and the comparison begins at 2. The prefix compared is 18 characters long.
  std::size_t lastLine = log.rfind('\n', log.size() - 2);
  CHECK(log.compare(lastLine + 1, 18, "server shutdown @ ") == 0, log);

  report = Query();
  CHECK(Contains(report.output, "Server       : not running (no server answers on \\\\.\\pipe\\"), report.output);
}

// The count "lots" is not a number, so the server must refuse the license file. The result of
// StartServiceA is not checked; the verdict comes from the service's final status and the log.
void StartFailure() {
  WriteWholeFile(InApp("bad.lic"), "FEATURE CADpro lots\n");
  WriteWholeFile(InApp("kiv_lsrv.log"), "earlier run\n");
  ScHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  CHECK(manager.handle, "OpenSCManagerA");
  ScHandle service(Install(manager.handle, InApp("bad.lic"), InApp("kiv_lsrv.log")));
  DeleteAtEnd removal{service.handle};

  ::StartServiceA(service.handle, 0, nullptr);
  SERVICE_STATUS status = WaitWhilePending(service.handle, SERVICE_START_PENDING, 10000);
  CHECK(status.dwCurrentState == SERVICE_STOPPED, "state " + std::to_string(status.dwCurrentState));
  // This code tells the service manager that the real reason is in dwServiceSpecificExitCode, so
  // both fields are checked.
  CHECK(status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR, std::to_string(status.dwWin32ExitCode));
  CHECK(status.dwServiceSpecificExitCode == 1, std::to_string(status.dwServiceSpecificExitCode));
  // The reason follows the earlier lines; the log was not renamed.
  std::string log = ReadWholeFile(InApp("kiv_lsrv.log"));
  // Matching from position 0 proves two things at once: the earlier line was kept, and the failure
  // message was appended directly after it.
  CHECK(log.rfind("earlier run\nkiv_lsrv did not start (", 0) == 0, log);
  CHECK(Contains(log, "bad.lic:1: bad count \"lots\""), log);
  CHECK(FindOldLog("kiv_lsrv.log").empty(), "no log was renamed");
}

void Console() {
  WriteWholeFile(InApp("kiv.lic"), "FEATURE CADpro 2\n");
  PROCESS_INFORMATION server{};
  // The server gets a console of its own, so that the Ctrl+C sent later reaches that console and
  // not the one this test was started from.
  Run(Quoted(InApp("kiv_lsrv.exe")) + " kiv.lic console.log", CREATE_NEW_CONSOLE, &server);
  std::string report;
  // Nothing signals that the server is ready, so the query is repeated up to 100 times with 100 ms
  // pauses. The check after the loop judges the last report.
  for (int i = 0; i < 100; ++i) {
    report = Query().output;
    if (Contains(report, "Server       : running")) break;
    ::Sleep(100);
  }
  CHECK(Contains(report, "Server       : running, 0 licenses in use"), report);
  // Ctrl+C reaches the processes of one console: join the server's.
  ::FreeConsole();
  // A process can be attached to only one console, so it had to leave its own first.
  CHECK(::AttachConsole(server.dwProcessId), "AttachConsole, error " + std::to_string(::GetLastError()));
  ::SetConsoleCtrlHandler(nullptr, TRUE);
  // Group 0 sends the event to every process on the console, this one included, so Ctrl+C was
  // first disabled here. That setting is inherited by child processes; made before the server was
  // started, it would have left the server deaf to Ctrl+C too.
  CHECK(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0),
        "GenerateConsoleCtrlEvent, error " + std::to_string(::GetLastError()));
  CHECK(::WaitForSingleObject(server.hProcess, 10000) == WAIT_OBJECT_0, "the server ends at Ctrl+C");
  DWORD status = 0;
  ::GetExitCodeProcess(server.hProcess, &status);
  CHECK(status == 0, std::to_string(status));
  std::string log = ReadWholeFile(InApp("console.log"));
  CHECK(log.rfind("Start at     : ", 0) == 0 && Contains(log, "\nserver shutdown @ "), log);
}

}  // namespace

int main(int argc, char **argv) {
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  // Exit codes: 2 for wrong usage, 1 for a failed or unknown scenario, 0 for a pass.
  if (argc != 2) {
    std::fprintf(stderr, "usage: kiv_service_test.exe life-cycle|start-failure|console\n");
    return 2;
  }
  char path[MAX_PATH];
  DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  appDir.assign(path, length);
  // Cuts from the last backslash on: C:\t\kiv_service_test.exe becomes C:\t.
  appDir.erase(appDir.find_last_of('\\'));
  std::string scenario = argv[1];
  try {
    if (scenario == "life-cycle")
      LifeCycle();
    else if (scenario == "start-failure")
      StartFailure();
    else if (scenario == "console")
      Console();
    else
      throw CheckFailed("unknown scenario " + scenario);
  } catch (const std::exception &failure) {
    std::fprintf(stderr, "kiv_service_test %s: %s\n", scenario.c_str(), failure.what());
    return 1;
  }
  std::printf("kiv_service_test %s: passed\n", scenario.c_str());
  return 0;
}
