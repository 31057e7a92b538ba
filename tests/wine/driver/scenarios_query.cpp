// The Wine scenarios of the "Query" button: Norvane runs our test child
// (tests/wine/query_child) as the query application and shows what it
// printed in a message box captioned "Norvane". The child comes from the
// folder named by KIV_WINE_TEST_PROGRAMS (a Unix path, reached through
// Wine's drive Z:).
#include "scenarios_query.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "check.h"
#include "norvane_session.h"
#include "start_process.h"
#include "win_probe.h"

namespace {

const int kBoxText = 0xFFFF;  // the message box's text control
const char *const kChildName = "norvane_query_child.exe";

// The test child copied into `folder` (created when missing) of the program folder.
std::string InstallChild(const std::string &folder) {
  const char *from = std::getenv("KIV_WINE_TEST_PROGRAMS");
  if (!from || !*from) throw CheckFailed("KIV_WINE_TEST_PROGRAMS names no folder");
  std::string source = std::string("Z:") + from + "/" + kChildName;
  for (char &c : source)
    if (c == '/') c = '\\';
  const std::string directory = Dir() + folder;
  CreateDirectoryA(directory.c_str(), nullptr);
  std::string target = directory + "\\" + kChildName;
  if (!CopyFileA(source.c_str(), target.c_str(), FALSE))
    throw CheckFailed("cannot copy " + source + ", error " + std::to_string(GetLastError()));
  return target;
}

// A title read without a message, so that a window whose thread is busy
// does not hold up the search.
std::string TitleOf(HWND window) {
  char title[256] = "";
  GetWindowTextA(window, title, sizeof title);
  return title;
}

// Norvane's message box, or null.
HWND FindBox(DWORD pid) {
  return FindTopWindowOf(pid, [](HWND window) { return TitleOf(window) == "Norvane"; });
}

// The whole text of a control, however long.
std::string LongText(HWND control) {
  const LRESULT length = SendMessageA(control, WM_GETTEXTLENGTH, 0, 0);
  std::vector<char> text(static_cast<std::size_t>(length) + 1);
  SendMessageA(control, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  return std::string(text.data());
}

// Pixels of `width` by `height` at the screen position `x`, `y`.
std::vector<COLORREF> ScreenPixels(int x, int y, int width, int height) {
  HDC screen = GetDC(nullptr);
  std::vector<COLORREF> pixels;
  for (int row = 0; row < height; ++row)
    for (int column = 0; column < width; ++column) pixels.push_back(GetPixel(screen, x + column, y + row));
  ReleaseDC(nullptr, screen);
  return pixels;
}

// Whether `icon` drawn over `background` gives these pixels.
bool LooksLike(const std::vector<COLORREF> &pixels, HICON icon, COLORREF background, int size) {
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, size, size);
  HGDIOBJ old = SelectObject(memory, bitmap);
  HBRUSH brush = CreateSolidBrush(background);
  RECT all{0, 0, size, size};
  FillRect(memory, &all, brush);
  DrawIconEx(memory, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
  bool same = true;
  for (int row = 0; row < size && same; ++row)
    for (int column = 0; column < size && same; ++column)
      same = GetPixel(memory, column, row) ==
             pixels[static_cast<std::size_t>(row) * static_cast<std::size_t>(size) + static_cast<std::size_t>(column)];
  SelectObject(memory, old);
  DeleteObject(brush);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return same;
}

// The icon a message box shows: "information", "none" or "other". Icon
// handles do not cross processes, so the icon is told by its pixels.
std::string BoxIcon(HWND box) {
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (ClassName(child) != "Static" || (GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON) continue;
    if (!IsWindowVisible(child) || !SendMessageA(child, STM_GETICON, 0, 0)) return "none";
    RECT place;
    GetWindowRect(child, &place);
    const int size = GetSystemMetrics(SM_CXICON);
    const std::vector<COLORREF> pixels = ScreenPixels(place.left, place.top, size, size);
    HICON information = LoadIconA(nullptr, IDI_INFORMATION);
    return LooksLike(pixels, information, pixels[0], size) ? "information" : "other";
  }
  return "none";
}

struct Box {
  std::string text, icon;
};

// Types both paths and presses Query without waiting for its handler.
void PressQuery(const Norvane &app, const std::string &queryPath, const std::string &licensePath) {
  app.Type(kQueryPath, queryPath);
  app.Type(kLicensePath, licensePath);
  ClickLater(app.Control(kQuery));
}

// The message box that the press raised, read (and shot, given a name) and
// closed with OK.
Box TakeBox(const Norvane &app, DWORD timeoutMs = 60000, const std::string &screenshot = "") {
  HWND box = WaitFor([&] { return FindBox(app.Pid()); }, "Norvane's message box", timeoutMs);
  HWND text = FindControl(box, kBoxText);
  CHECK(text != nullptr);
  // The box may not be painted yet: its icon is looked at until it matches, for a while.
  std::string icon = BoxIcon(box);
  for (const DWORD start = GetTickCount(); icon == "other" && GetTickCount() - start < 5000; Sleep(100))
    icon = BoxIcon(box);
  Box seen{LongText(text), icon};
  if (!screenshot.empty()) Screenshot(screenshot);
  Click(GetDlgItem(box, IDOK));
  WaitUntilDestroyed(box, "the message box");
  return seen;
}

Box Query(const Norvane &app, const std::string &queryPath, const std::string &licensePath) {
  PressQuery(app, queryPath, licensePath);
  return TakeBox(app);
}

// Starts a program of the program folder with this command line, in that
// folder, with no window.
PROCESS_INFORMATION StartInFolder(const std::string &commandLine) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  PROCESS_INFORMATION started{};
  if (!StartProcess(nullptr, line.data(), FALSE, CREATE_NO_WINDOW, Dir().c_str(), &startup, &started))
    throw CheckFailed("cannot start " + commandLine + ", error " + std::to_string(GetLastError()));
  return started;
}

// Runs a program of the program folder to its end (at most 30 s); its exit code.
DWORD RunInFolder(const std::string &commandLine) {
  const PROCESS_INFORMATION started = StartInFolder(commandLine);
  DWORD exitCode = 1;
  if (WaitForSingleObject(started.hProcess, 30000) == WAIT_OBJECT_0) GetExitCodeProcess(started.hProcess, &exitCode);
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return exitCode;
}

std::string Quoted(const std::string &text) { return "\"" + text + "\""; }

// Whether the window's thread answers a message within the time.
bool Answers(HWND window, UINT timeoutMs) {
  DWORD_PTR result = 0;
  return SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_NORMAL, timeoutMs, &result) != 0;
}

// The id of a running test child, or 0.
DWORD RunningChild() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  DWORD found = 0;
  for (BOOL more = Process32First(snapshot, &entry); more && !found; more = Process32Next(snapshot, &entry))
    if (lstrcmpiA(entry.szExeFile, kChildName) == 0) found = entry.th32ProcessID;
  CloseHandle(snapshot);
  return found;
}

}  // namespace

// What the child prints reaches the box whole: both streams in the order
// written, a license path with blanks as one argument (also from a query
// program in a folder with blanks), the typed paths without leaving the
// page, and an output longer than a box shows cut at a line end with a last
// line saying so. The child runs hidden.
void QueryOutput() {
  const std::string child = InstallChild("query tools");
  Norvane app;

  Box box = Query(app, child, Dir() + "order.lic");
  CHECK_EQ(box.text, "output 1\r\nerror 2\r\noutput 3\r\nerror 4\r\noutput 5\r\nerror 6\r\n");
  CHECK_EQ(box.icon, "information");

  const std::string spaced = "C:\\my licenses\\args with  two blanks.lic";
  box = Query(app, child, spaced);
  CHECK_EQ(box.text, "1 [" + spaced + "]\r\n");
  CHECK_EQ(box.icon, "information");

  // Started hidden: told to show no window (SW_HIDE), with no console
  // window on the screen and no standard input.
  box = Query(app, child, "startup.lic");
  CHECK_EQ(box.text, "show window: 0; console window: none; standard input: none\r\n");

  box = Query(app, child, "long.lic");
  // A box shows at most 32766 characters: with room for the last line's 53
  // and a line feed, 32712 are left, which hold 2516 lines of 13 bytes.
  const std::string notice = "[Output cut: showing the first 32708 of 200000 bytes]";
  CHECK_EQ(box.text.size(), 32708 + notice.size());
  CHECK_EQ(box.text.substr(0, 13), "line 000000\r\n");
  CHECK_EQ(box.text.substr(32708 - 13), "line 002515\r\n" + notice);
  app.CloseWith(IDCANCEL);
}

// A query path that names no program gives the process error in an
// information box; a child that prints nothing gives "Query server
// failed." in a box with no icon.
void QueryFailures() {
  const std::string child = InstallChild("bin");
  Norvane app;
  for (const std::string &missing : {Dir() + "no such query.exe", Dir() + "bin"}) {
    const Box box = Query(app, missing, "C:\\kiv.lic");
    CHECK_EQ(box.text, "RUNAPP ERROR: Could not create process");
    CHECK_EQ(box.icon, "information");
  }
  const Box box = Query(app, child, "silent.lic");
  CHECK_EQ(box.text, "Query server failed.");
  CHECK_EQ(box.icon, "none");
  app.CloseWith(IDCANCEL);
}

// A child that keeps its output open keeps the sheet waiting: no box, no
// answer to messages, until the child is ended; then the box shows what it
// printed.
void QueryWaitsForOutput() {
  const std::string child = InstallChild("bin");
  Norvane app;
  PressQuery(app, child, "hang.lic");
  DWORD childId = 0;
  WaitUntil([&] { return (childId = RunningChild()) != 0; }, "the child to start");
  // The handler started the child and reads its output: three seconds
  // without an answer, and no box.
  CHECK(!Answers(app.Sheet(), 3000));
  CHECK(FindBox(app.Pid()) == nullptr);

  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, childId);
  CHECK(process != nullptr);
  CHECK(TerminateProcess(process, 1));
  CloseHandle(process);
  const Box box = TakeBox(app, 30000);
  CHECK_EQ(box.text, "still running\r\n");
  CHECK_EQ(box.icon, "information");
  CHECK(Answers(app.Sheet(), 5000));
  app.CloseWith(IDCANCEL);
}

// Query with the default paths against our kiv_query.exe and our server
// kiv_lsrv.exe (run as a console program), which has one license out: the
// box shows the query tool's report of the license file and the server.
void QueryReport() {
  const PROCESS_INFORMATION server = StartInFolder(Quoted(Dir() + "kiv_lsrv.exe") + " " + Quoted(Dir() + "kiv.lic") +
                                                   " " + Quoted(Dir() + "server.log"));
  WaitUntil([] { return RunInFolder("kiv_client.exe kiv.lic checkout alice ws-alice CADpro") == 0; },
            "the server to lend a license", 60000);
  {
    Norvane app;
    CHECK_EQ(app.Field(kQueryPath), Dir() + "kiv_query.exe");
    ClickLater(app.Control(kQuery));
    const Box box = TakeBox(app, 60000, "report");
    CHECK_EQ(box.icon, "information");
    for (const std::string &part :
         {"License file : " + Dir() + "kiv.lic", std::string("CADpro"),
          std::string("Server       : running, 1 license in use"), std::string("alice on ws-alice")})
      if (box.text.find(part) == std::string::npos) throw CheckFailed("no \"" + part + "\" in: " + Printable(box.text));
    app.CloseWith(IDCANCEL);
  }
  TerminateProcess(server.hProcess, 0);
  WaitForSingleObject(server.hProcess, 10000);
  CloseHandle(server.hThread);
  CloseHandle(server.hProcess);
}
