/*
 * Drives another program's windows from outside: it starts the process, finds its windows and
 * controls, reads, fills and presses them, and checks the files involved. The searches pass a
 * query struct by address through a Windows enumeration, whose callback stores the first match and
 * stops; they answer null when nothing matches, so a search can serve directly as a probe for
 * WaitFor. The polling waits all end in WaitFor, which throws CheckFailed on time-out.
 */
#include "win_probe.h"

#include <commctrl.h>

#include <fstream>
#include <iterator>

#include "check.h"
#include "start_process.h"

// Keeps the trailing backslash, so callers append a bare name: "C:\t\driver.exe" gives "C:\t\".
std::string DriverDirectory() {
  char path[MAX_PATH] = "";
  GetModuleFileNameA(nullptr, path, sizeof path);
  std::string directory = path;
  return directory.substr(0, directory.rfind('\\') + 1);
}

Program::Program(const std::string &path) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  // The quotes keep a path with spaces together as the program's first argument.
  std::string commandLine = "\"" + path + "\"";
  if (!StartProcess(path.c_str(), &commandLine[0], FALSE, 0, nullptr, &startup, &info_))
    throw CheckFailed("cannot start " + path + ", error " + std::to_string(GetLastError()));
}

// A zero time-out only asks whether the process has ended; one still running is killed, so a
// scenario that throws leaves no program behind.
Program::~Program() {
  DWORD exitCode = 0;
  if (!WaitForExit(0, exitCode)) TerminateProcess(info_.hProcess, 1);
  CloseHandle(info_.hThread);
  CloseHandle(info_.hProcess);
}

// On time-out the answer is false, exitCode keeps its old value and the process runs on. May be
// called again after the end, as the destructor does, because the handle stays signalled.
bool Program::WaitForExit(DWORD timeoutMs, DWORD &exitCode) {
  if (WaitForSingleObject(info_.hProcess, timeoutMs) != WAIT_OBJECT_0) return false;
  GetExitCodeProcess(info_.hProcess, &exitCode);
  return true;
}

// Probes before it looks at the clock, so even a time-out of 0 gets one try. `what` is fixed when
// the wait begins; `seen` is called only on time-out and can report the latest state.
HWND WaitFor(const std::function<HWND()> &probe, const std::string &what, DWORD timeoutMs,
             const std::function<std::string()> &seen) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (HWND found = probe()) return found;
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms.
    if (GetTickCount() - start > timeoutMs) throw CheckFailed("timed out waiting for " + what + (seen ? seen() : ""));
    Sleep(50);
  }
}

void WaitUntil(const std::function<bool()> &condition, const std::string &what, DWORD timeoutMs,
               const std::function<std::string()> &seen) {
  // The 1 is only a non-null marker for "true"; it is dropped here and never used as a window.
  WaitFor([&] { return condition() ? reinterpret_cast<HWND>(1) : HWND{}; }, what, timeoutMs, seen);
}

namespace {

// Polls `read` until it gives `expected`; on time-out the check fails with
// what it gave last.
void WaitForValue(const std::function<std::string()> &read, const std::string &expected, const std::string &what,
                  DWORD timeoutMs) {
  std::string last;
  WaitUntil(
      [&] {
        last = read();
        return last == expected;
      },
      what, timeoutMs, [&] { return "\n  last:     " + Printable(last) + "\n  expected: " + Printable(expected); });
}

}  // namespace

void WaitForText(HWND control, const std::string &expected, const std::string &what, DWORD timeoutMs) {
  WaitForValue([&] { return WindowText(control); }, expected, what, timeoutMs);
}

// A file not there yet reads as "<missing>", so this also waits for the file to appear.
void WaitForFileBytes(const std::string &path, const std::string &expected, DWORD timeoutMs) {
  WaitForValue([&] { return ReadFileBytes(path); }, expected, path + " to hold what is expected", timeoutMs);
}

void WaitUntilDestroyed(HWND window, const std::string &what) {
  WaitUntil([&] { return !IsWindow(window); }, what + " to end");
}

namespace {

struct TopWindowQuery {
  std::function<bool(HWND)> matches;
  HWND found = nullptr;
};

BOOL CALLBACK VisitTopWindow(HWND window, LPARAM data) {
  auto *query = reinterpret_cast<TopWindowQuery *>(data);
  // Hidden windows are passed over before the predicate sees them. TRUE continues the enumeration,
  // FALSE ends it.
  if (!IsWindowVisible(window) || !query->matches(window)) return TRUE;
  query->found = window;
  return FALSE;
}

HWND FindTop(const std::function<bool(HWND)> &matches) {
  TopWindowQuery query{matches};
  EnumWindows(VisitTopWindow, reinterpret_cast<LPARAM>(&query));
  return query.found;
}

}  // namespace

// A pid of 0 accepts every process. The owner is tested first, so `matches` never queries windows
// of other processes when a pid is given.
HWND FindTopWindowOf(DWORD pid, const std::function<bool(HWND)> &matches) {
  return FindTop([&](HWND window) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    return (pid == 0 || owner == pid) && matches(window);
  });
}

HWND FindTopWindow(DWORD pid, const std::string &title) {
  return FindTopWindowOf(pid, [&](HWND window) { return WindowText(window) == title; });
}

HWND FindTopWindowContaining(const std::string &part) {
  return FindTop([&](HWND window) { return WindowText(window).find(part) != std::string::npos; });
}

namespace {

struct ControlQuery {
  int id;
  HWND found = nullptr;
};

BOOL CALLBACK VisitControl(HWND window, LPARAM data) {
  auto *query = reinterpret_cast<ControlQuery *>(data);
  if (GetDlgCtrlID(window) != query->id) return TRUE;
  query->found = window;
  return FALSE;
}

}  // namespace

// EnumChildWindows descends into nested children, so a control on a page inside a sheet is found
// from the sheet too. If an id occurs twice, the first one visited wins.
HWND FindControl(HWND parent, int id) {
  ControlQuery query{id};
  EnumChildWindows(parent, VisitControl, reinterpret_cast<LPARAM>(&query));
  return query.found;
}

namespace {

struct ClassQuery {
  std::string className;
  HWND found = nullptr;
};

BOOL CALLBACK VisitForClass(HWND window, LPARAM data) {
  auto *query = reinterpret_cast<ClassQuery *>(data);
  if (ClassName(window) != query->className) return TRUE;
  query->found = window;
  return FALSE;
}

}  // namespace

HWND FindDescendantOfClass(HWND parent, const std::string &className) {
  ClassQuery query{className};
  EnumChildWindows(parent, VisitForClass, reinterpret_cast<LPARAM>(&query));
  return query.found;
}

// Looks at direct children only, unlike FindControl. Check boxes, radio buttons and group boxes
// share the class "Button" and count as well.
std::vector<HWND> VisibleButtons(HWND parent) {
  std::vector<HWND> buttons;
  for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    if (IsWindowVisible(child) && ClassName(child) == "Button") buttons.push_back(child);
  return buttons;
}

void PaintNow(HWND window) { RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN); }

// Sends WM_GETTEXT itself because GetWindowText does not fetch a control's text from another
// process. A window that hangs or takes over 5 seconds gives an empty string; longer text is cut
// at 4095 characters.
std::string WindowText(HWND window) {
  char text[4096] = "";
  SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, nullptr);
  return text;
}

void SetText(HWND window, const std::string &text) {
  SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

std::string ClassName(HWND window) {
  char name[256] = "";
  GetClassNameA(window, name, sizeof name);
  return name;
}

// Returns only after the button's handler has finished. For a handler that opens a modal box use
// ClickLater, or the caller is stuck until the box closes.
void Click(HWND button) { SendMessageA(button, BM_CLICK, 0, 0); }

void ClickLater(HWND button) { PostMessageA(button, BM_CLICK, 0, 0); }

// TCM_GETITEMA carries a pointer that Windows does not translate between processes, so the item
// and its text buffer are placed in the target's memory. Both processes need the same pointer
// size, since TCITEMA contains pointers.
std::vector<std::string> TabTexts(DWORD pid, HWND tabControl) {
  HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
  CHECK(process != nullptr);
  constexpr SIZE_T kTextRoom = 256;
  char *remote = static_cast<char *>(
      VirtualAllocEx(process, nullptr, sizeof(TCITEMA) + kTextRoom, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  CHECK(remote != nullptr);
  std::vector<std::string> texts;
  const int count = static_cast<int>(SendMessageA(tabControl, TCM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    TCITEMA item{};
    item.mask = TCIF_TEXT;
    // An address in the other process, just behind the item in the same block; it must not be
    // dereferenced here.
    item.pszText = remote + sizeof(TCITEMA);
    item.cchTextMax = kTextRoom;
    char text[kTextRoom] = "";
    WriteProcessMemory(process, remote, &item, sizeof item, nullptr);
    // Clears the remote text, so a failed request does not repeat the previous tab's text.
    WriteProcessMemory(process, remote + sizeof(TCITEMA), text, sizeof text, nullptr);
    SendMessageA(tabControl, TCM_GETITEMA, i, reinterpret_cast<LPARAM>(remote));
    // Reads 255 of the 256 bytes, leaving the last one zero as terminator.
    ReadProcessMemory(process, remote + sizeof(TCITEMA), text, sizeof text - 1, nullptr);
    texts.push_back(text);
  }
  VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  CloseHandle(process);
  return texts;
}

// An unopenable file gives "<missing>", an empty one "". Binary mode keeps line ends as stored.
std::string ReadFileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  CHECK(out.good());
}

// True for a folder as well.
bool FileExists(const std::string &path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The path should be plain ASCII, as each byte is widened by itself. The function is looked up at
// run time because only Wine's kernel32 exports it.
std::string UnixPath(const std::string &path) {
  using ToUnix = char *(CDECL *)(const WCHAR *);
  const auto to_unix = reinterpret_cast<ToUnix>(
      reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  CHECK(to_unix != nullptr);
  std::wstring wide(path.begin(), path.end());
  char *unix_name = to_unix(wide.c_str());
  CHECK(unix_name != nullptr);
  std::string result = unix_name;
  // Wine allocates the name on the process heap and leaves freeing it to the caller.
  HeapFree(GetProcessHeap(), 0, unix_name);
  return result;
}

// Takes the target as a Unix path but the link as a Windows path. Neither may contain spaces,
// because the command line does not quote them.
void PlantLink(const std::string &unixTarget, const std::string &link) {
  std::string command = "/bin/ln -s " + unixTarget + " " + UnixPath(link);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  CHECK(StartProcess(nullptr, &command[0], FALSE, 0, nullptr, &startup, &process));
  WaitForSingleObject(process.hProcess, 30000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // Looked for as a name in its folder: the link is not followed, so a link
  // to a device shows too. (A Unix program's exit code does not reach Wine.)
  WaitUntil(
      [&] {
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA(link.c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return false;
        FindClose(search);
        return true;
      },
      "the link " + link, 10000);
}
