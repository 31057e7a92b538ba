// The Wine scenarios of the service buttons: Norvane.exe installs, starts,
// stops and uninstalls our kiv_lsrv.exe as the service KIVLicenseServer of
// Wine's real service manager; kiv_client.exe and kiv_query.exe talk to the
// running server. The test script lays the server's programs and the sample
// license file out beside Norvane.exe.
#include "scenarios_service.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <string>

#include "check.h"
#include "norvane_session.h"
#include "scoped_handle.h"
#include "start_process.h"
#include "win_probe.h"

namespace {

const char *const kService = "KIVLicenseServer";
const char *const kTcpKey = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";
const std::string kStatusPrefix = "Current status : ";

// Closes a handle of the service manager.
struct ServiceHandleCloser {
  using Handle = SC_HANDLE;
  static constexpr SC_HANDLE kNone = nullptr;
  bool IsOpen(SC_HANDLE handle) const { return handle != nullptr; }
  void Close(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};

// Owns an SC_HANDLE.
using ScHandle = kiv::ScopedHandle<ServiceHandleCloser>;

ScHandle OpenKivService(DWORD access) {
  ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  CHECK(manager);
  return ScHandle(OpenServiceA(manager.Get(), kService, access));
}

bool ServiceInstalled() { return static_cast<bool>(OpenKivService(SERVICE_QUERY_STATUS)); }

DWORD ServiceState() {
  ScHandle service = OpenKivService(SERVICE_QUERY_STATUS);
  SERVICE_STATUS status{};
  if (!service || !QueryServiceStatus(service.Get(), &status)) return 0;
  return status.dwCurrentState;
}

struct ServiceSettings {
  std::string commandLine, displayName;
  DWORD serviceType = 0, startType = 0, errorControl = 0;
};

ServiceSettings ReadServiceSettings() {
  ScHandle service = OpenKivService(SERVICE_QUERY_CONFIG);
  CHECK(service);
  DWORD needed = 0;
  QueryServiceConfigA(service.Get(), nullptr, 0, &needed);
  std::string buffer(needed, '\0');
  auto *config = reinterpret_cast<QUERY_SERVICE_CONFIGA *>(&buffer[0]);
  CHECK(QueryServiceConfigA(service.Get(), config, needed, &needed));
  return {config->lpBinaryPathName, config->lpDisplayName, config->dwServiceType, config->dwStartType,
          config->dwErrorControl};
}

// Leaves no service behind, whatever the scenario did: an auto-start service
// would start again the next time Wine starts in this prefix.
class ServiceRemover {
 public:
  ServiceRemover() = default;
  ServiceRemover(const ServiceRemover &) = delete;
  ServiceRemover &operator=(const ServiceRemover &) = delete;
  ~ServiceRemover() {
    ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    ScHandle service(manager ? OpenServiceA(manager.Get(), kService, SERVICE_ALL_ACCESS) : nullptr);
    if (!service) return;
    SERVICE_STATUS status{};
    ControlService(service.Get(), SERVICE_CONTROL_STOP, &status);
    for (int i = 0; i < 100 && QueryServiceStatus(service.Get(), &status) && status.dwCurrentState != SERVICE_STOPPED;
         ++i)
      Sleep(100);
    DeleteService(service.Get());
    std::printf("the scenario left the service installed; removed it\n");
  }
};

bool ProcessRuns(const std::string &exeName) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  CHECK(snapshot != INVALID_HANDLE_VALUE);
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL more = Process32First(snapshot, &entry); more && !found; more = Process32Next(snapshot, &entry))
    found = lstrcmpiA(entry.szExeFile, exeName.c_str()) == 0;
  CloseHandle(snapshot);
  return found;
}

// Runs a console program hidden, with standard output and standard error
// into one pipe, and answers what it wrote; checks that it ends with status 0.
std::string RunTool(const std::string &commandLine) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  CHECK(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  PROCESS_INFORMATION process{};
  std::string mutableLine = commandLine;
  const BOOL started = StartProcess(nullptr, &mutableLine[0], TRUE, CREATE_NO_WINDOW, nullptr, &startup, &process);
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(readEnd);
    throw CheckFailed("cannot run " + commandLine + ", error " + std::to_string(GetLastError()));
  }
  std::string output;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(readEnd, chunk, sizeof chunk, &got, nullptr) && got > 0) output.append(chunk, got);
  CloseHandle(readEnd);
  const bool ended = WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0;
  DWORD exitCode = 1;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (!ended || exitCode != 0)
    throw CheckFailed(commandLine + " failed (status " + std::to_string(exitCode) + "):\n" + output);
  return output;
}

std::string Quoted(const std::string &path) { return "\"" + path + "\""; }

void WaitForFileToHold(const std::string &path, const std::string &text) {
  WaitUntil([&] { return ReadFileBytes(path).find(text) != std::string::npos; },
            "\"" + text + "\" in " + path + "; it holds:\n" + ReadFileBytes(path), 15000);
}

void CheckButtons(const Norvane &app, bool install, bool start, bool stop, bool uninstall) {
  const auto state = [&](int id, bool on) { return std::to_string(id) + (on ? " on" : " off"); };
  CHECK_EQ(state(kInstall, app.Enabled(kInstall)), state(kInstall, install));
  CHECK_EQ(state(kStart, app.Enabled(kStart)), state(kStart, start));
  CHECK_EQ(state(kStop, app.Enabled(kStop)), state(kStop, stop));
  CHECK_EQ(state(kUninstall, app.Enabled(kUninstall)), state(kUninstall, uninstall));
  CHECK(app.Enabled(kRefresh) && app.Enabled(kQuery));
}

// Presses a service button and waits until its handler has shown `status`.
// The status line is marked first, so that a status that reads as it did
// before the press is seen only once the handler has shown it. The click
// is posted: the handler blocks Norvane while the service moves.
void PressAndWaitFor(const Norvane &app, int button, const std::string &status) {
  SetText(app.Control(kServiceStatus), "(pressed)");
  ClickLater(app.Control(button));
  WaitUntil([&] { return app.Field(kServiceStatus) == kStatusPrefix + status; },
            "status \"" + status + "\" after pressing " + std::to_string(button), 60000,
            [&] { return " (shown last: \"" + app.Field(kServiceStatus) + "\")"; });
}

// Stop does not wait for the server to end: a server still stopping after
// 800 ms shows as running, and Refresh shows it stopped a moment later.
void StopAndWaitForStopped(const Norvane &app) {
  ClickLater(app.Control(kStop));
  WaitUntil(
      [&] {
        if (app.Field(kServiceStatus) == kStatusPrefix + "Server is stopped") return true;
        if (ServiceState() == SERVICE_STOPPED) Click(app.Control(kRefresh));
        return false;
      },
      "the server to stop", 60000);
}

DWORD ReadTcpTimedWaitDelay() {
  HKEY key = nullptr;
  CHECK(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTcpKey, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS);
  DWORD value = 0, size = sizeof value, type = 0;
  const LONG result =
      RegQueryValueExA(key, "TcpTimedWaitDelay", nullptr, &type, reinterpret_cast<BYTE *>(&value), &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) return 0xFFFFFFFF;
  CHECK_EQ(type, static_cast<DWORD>(REG_DWORD));
  return value;
}

void WriteTcpTimedWaitDelay(DWORD value) {
  HKEY key = nullptr;
  CHECK(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kTcpKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) ==
        ERROR_SUCCESS);
  CHECK(RegSetValueExA(key, "TcpTimedWaitDelay", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value) ==
        ERROR_SUCCESS);
  RegCloseKey(key);
}

void CheckServerFilesAreThere() {
  for (const char *name : {"kiv_lsrv.exe", "kiv_query.exe", "kiv_client.exe", "kiv.lic"})
    if (!FileExists(Dir() + name)) throw CheckFailed(std::string("no ") + name + " beside Norvane.exe");
}

// Starts the service from Norvane and measures how long after the server
// reported SERVICE_RUNNING the page showed it running.
void StartAndMeasure(const Norvane &app, const char *label) {
  volatile LONG runningTick = 0;
  volatile LONG stopWatching = 0;
  struct Watch {
    volatile LONG *runningTick;
    volatile LONG *stop;
  } watch{&runningTick, &stopWatching};
  HANDLE watcher = CreateThread(
      nullptr, 0,
      [](void *data) -> DWORD {
        auto *w = static_cast<Watch *>(data);
        while (!*w->stop) {
          if (ServiceState() == SERVICE_RUNNING) {
            InterlockedExchange(w->runningTick, static_cast<LONG>(GetTickCount()));
            break;
          }
          Sleep(2);
        }
        return 0;
      },
      &watch, 0, nullptr);
  CHECK(watcher != nullptr);
  const DWORD pressed = GetTickCount();
  PressAndWaitFor(app, kStart, "Server is running");
  const DWORD shown = GetTickCount();
  InterlockedExchange(&stopWatching, 1);
  WaitForSingleObject(watcher, 5000);
  CloseHandle(watcher);
  CHECK(runningTick != 0);
  std::printf("%s: Start pressed to running shown %lu ms; server reported running to running shown %lu ms\n", label,
              static_cast<unsigned long>(shown - pressed),
              static_cast<unsigned long>(shown - static_cast<DWORD>(runningTick)));
}

}  // namespace

void ServiceLifeCycle() {
  CheckServerFilesAreThere();
  CHECK(!ServiceInstalled());
  CHECK_EQ(ReadTcpTimedWaitDelay(), 0xFFFFFFFFul);
  ServiceRemover remover;
  const std::string license = Dir() + "kiv.lic";
  const std::string log = Dir() + "kiv_lsrv.log";
  Norvane app;
  CHECK_EQ(app.Field(kServiceStatus), kStatusPrefix + "Server is not installed");
  CheckButtons(app, true, false, false, false);

  // Install: the service is registered with the fields' paths, stopped; the
  // absent time-wait delay is set to 20 without a question.
  PressAndWaitFor(app, kInstall, "Server is stopped");
  CheckButtons(app, false, true, false, true);
  const ServiceSettings installed = ReadServiceSettings();
  CHECK_EQ(installed.commandLine, Quoted(Dir() + "kiv_lsrv.exe") + " " + Quoted(license) + " " + Quoted(log));
  CHECK_EQ(installed.displayName, "KIV License Server");
  CHECK_EQ(installed.serviceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  CHECK_EQ(installed.startType, static_cast<DWORD>(SERVICE_AUTO_START));
  CHECK_EQ(installed.errorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
  CHECK_EQ(ReadTcpTimedWaitDelay(), 20ul);
  CHECK(!ProcessRuns("kiv_lsrv.exe"));

  // Start: the server runs and logs its start.
  StartAndMeasure(app, "first start");
  CheckButtons(app, false, false, true, false);
  CHECK_EQ(ServiceState(), static_cast<DWORD>(SERVICE_RUNNING));
  CHECK(ProcessRuns("kiv_lsrv.exe"));
  WaitForFileToHold(log, "Start at     : ");
  Screenshot("running");

  // A client's checkout reaches the log and the query report.
  const std::string client = Quoted(Dir() + "kiv_client.exe") + " " + Quoted(license);
  RunTool(client + " checkout alice ws-alice CADpro");
  WaitForFileToHold(log, "client alice on ws-alice requesting");
  WaitForFileToHold(log, "<app: CADpro> startup @");
  const std::string report = RunTool(Quoted(Dir() + "kiv_query.exe") + " " + Quoted(license));
  if (report.find("alice") == std::string::npos || report.find("CADpro") == std::string::npos)
    throw CheckFailed("the query report does not show alice's CADpro:\n" + report);

  // Stop: the server ends and logs its shutdown.
  StopAndWaitForStopped(app);
  CheckButtons(app, false, true, false, true);
  WaitForFileToHold(log, "server shutdown @");
  WaitUntil([] { return !ProcessRuns("kiv_lsrv.exe"); }, "kiv_lsrv.exe to end");

  // A new log path takes effect at the next Start, without reinstalling.
  const std::string newLog = Dir() + "logs moved\\second.log";
  CHECK(CreateDirectoryA((Dir() + "logs moved").c_str(), nullptr));
  app.Type(kLogPath, newLog);
  StartAndMeasure(app, "second start");
  CHECK_EQ(ReadServiceSettings().commandLine,
           Quoted(Dir() + "kiv_lsrv.exe") + " " + Quoted(license) + " " + Quoted(newLog));
  WaitForFileToHold(newLog, "Start at     : ");
  const std::string oldLogAfter = ReadFileBytes(log);
  RunTool(client + " checkout bob ws-bob MeshGen");
  WaitForFileToHold(newLog, "client bob on ws-bob requesting");
  CHECK(ReadFileBytes(log) == oldLogAfter);
  StopAndWaitForStopped(app);
  WaitForFileToHold(newLog, "server shutdown @");

  // Uninstall: the service is gone.
  PressAndWaitFor(app, kUninstall, "Server is not installed");
  CheckButtons(app, true, false, false, false);
  CHECK(!ServiceInstalled());
  app.CloseWith(IDOK);
}

void ServiceStartFailures() {
  CheckServerFilesAreThere();
  ServiceRemover remover;
  const std::string log = Dir() + "kiv_lsrv.log";
  const std::string badLicense = Dir() + "bad.lic";
  WriteFileBytes(badLicense, "FEATURE CADpro lots\n");
  Norvane app;
  app.Type(kLicensePath, badLicense);
  PressAndWaitFor(app, kInstall, "Server is stopped");

  // The server starts, refuses the license file and ends: stopped, and the
  // log says why.
  PressAndWaitFor(app, kStart, "Server is stopped");
  CheckButtons(app, false, true, false, true);
  CHECK_EQ(ServiceState(), static_cast<DWORD>(SERVICE_STOPPED));
  WaitForFileToHold(log, "kiv_lsrv did not start (");
  WaitForFileToHold(log, "bad.lic:1: bad count \"lots\"");
  WaitUntil([] { return !ProcessRuns("kiv_lsrv.exe"); }, "kiv_lsrv.exe to end");

  // A server path that names no program: the service manager cannot start
  // it, and the page shows it stopped.
  const std::string missing = Dir() + "no such folder\\kiv_lsrv.exe";
  app.Type(kServerPath, missing);
  PressAndWaitFor(app, kStart, "Server is stopped");
  CheckButtons(app, false, true, false, true);
  CHECK_EQ(ReadServiceSettings().commandLine, Quoted(missing) + " " + Quoted(badLicense) + " " + Quoted(log));
  CHECK_EQ(ServiceState(), static_cast<DWORD>(SERVICE_STOPPED));

  PressAndWaitFor(app, kUninstall, "Server is not installed");
  app.CloseWith(IDCANCEL);
}

void ServiceTcpQuestion() {
  ServiceRemover remover;
  WriteTcpTimedWaitDelay(30);
  Norvane app;
  const std::string question =
      "Detect a conflict on this registry entry:\n\n"
      "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\TcpTimedWaitDelay\n\n"
      "It's better to set it to 0x14(20) or smaller. Do you want to do that?\n\n";
  // Answers the question box with `button` once it shows, and checks it.
  const auto answer = [&](int button, const char *shot) {
    ClickLater(app.Control(kInstall));
    HWND box = app.WaitForWindow("Norvane");
    CHECK_EQ(WindowText(FindControl(box, 0xFFFF)), question);
    CHECK(FindControl(box, IDYES) && FindControl(box, IDNO));
    CHECK(!FindControl(box, IDOK) && !FindControl(box, IDCANCEL));
    CHECK(!IsWindowEnabled(app.Sheet()));
    if (shot) Screenshot(shot);
    Click(FindControl(box, button));
    WaitUntil([&] { return app.Field(kServiceStatus) == kStatusPrefix + "Server is stopped"; },
              "the service installed");
  };

  // No: the service is installed and 30 stays. Install takes the fields
  // over as they were typed, without leaving the page.
  const std::string server = "C:\\KIV server\\kiv_lsrv.exe", license = "D:\\licenses\\site.lic",
                    log = "E:\\logs\\kiv.log";
  app.Type(kServerPath, server);
  app.Type(kLicensePath, license);
  app.Type(kLogPath, log);
  answer(IDNO, "question");
  CHECK(ServiceInstalled());
  CHECK_EQ(ReadServiceSettings().commandLine, Quoted(server) + " " + Quoted(license) + " " + Quoted(log));
  CHECK_EQ(ReadTcpTimedWaitDelay(), 30ul);
  PressAndWaitFor(app, kUninstall, "Server is not installed");

  // Yes: 20 is written.
  answer(IDYES, nullptr);
  CHECK_EQ(ReadTcpTimedWaitDelay(), 20ul);
  PressAndWaitFor(app, kUninstall, "Server is not installed");
  CHECK(!ServiceInstalled());
  app.CloseWith(IDCANCEL);
}
