// The Wine tests of the "Server Log" page. The logs and what kiv_report
// --style windows makes of them are laid out beforehand (by
// make-logpage-expected.sh) in the folder named by KIV_LOGPAGE_DATA; the
// rows read back from the list view, the status line and the saved file must
// equal them byte for byte.
#include "scenarios_logpage.h"

#include <windows.h>
#include <commctrl.h>
#include <prsht.h>
#include <psapi.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "check.h"
#include "norvane_session.h"
#include "win_probe.h"

namespace {

// Controls of the "Server Log" page.
enum : int { kLogPageBrowse = 1018, kLogRefresh = 1020, kLogSaveAs = 1021, kLogStatus = 1022, kLogList = 1023 };

// The prepared folder, as Wine's Z: drive shows it.
std::string DataFile(const std::string &name) {
  const char *unixDir = std::getenv("KIV_LOGPAGE_DATA");
  if (!unixDir || !*unixDir) throw CheckFailed("KIV_LOGPAGE_DATA does not name the prepared logs");
  std::string path = std::string("Z:") + unixDir + "/" + name;
  for (char &c : path)
    if (c == '/') c = '\\';
  return path;
}

std::string WithoutLineFeed(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The settings file, written by hand as the program reads it.
std::string Counted(const std::string &text) {
  CHECK(text.size() < 255);
  return static_cast<char>(text.size()) + text;
}

std::string SettingsBytes(const std::string &logPath, const std::array<std::int32_t, 6> &widths) {
  std::string bytes = Counted(Dir() + "kiv_lsrv.exe") + Counted(Dir() + "kiv.lic") + Counted(logPath) +
                      Counted(Dir() + "kiv_query.exe");
  for (std::int32_t w : widths)
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((static_cast<std::uint32_t>(w) >> (8 * i)) & 0xFF);
  return bytes;
}

// Selects the "Server Log" page; the first time, it reads the log before
// the message returns.
void ShowLogPage(const Norvane &app) {
  app.SelectTab(1);
  WaitFor([&] { return FindControl(app.Page(), kLogList); }, "the Server Log page");
  WaitUntil([&] { return !app.Field(kLogStatus).empty(); }, "the Server Log page's status line");
}

// The list view of another process, read through a buffer in that process.
class RemoteList {
 public:
  RemoteList(DWORD pid, HWND list) : list_(list) {
    process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    CHECK(process_ != nullptr);
    remote_ = static_cast<char *>(
        VirtualAllocEx(process_, nullptr, kItemRoom + kTextRoom, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    CHECK(remote_ != nullptr);
  }
  ~RemoteList() {
    VirtualFreeEx(process_, remote_, 0, MEM_RELEASE);
    CloseHandle(process_);
  }
  RemoteList(const RemoteList &) = delete;
  RemoteList &operator=(const RemoteList &) = delete;

  HWND Window() const { return list_; }
  int Count() const { return static_cast<int>(SendMessageA(list_, LVM_GETITEMCOUNT, 0, 0)); }
  int TopIndex() const { return static_cast<int>(SendMessageA(list_, LVM_GETTOPINDEX, 0, 0)); }
  int RowsPerPage() const { return static_cast<int>(SendMessageA(list_, LVM_GETCOUNTPERPAGE, 0, 0)); }
  void ScrollTo(int item) const { CHECK(SendMessageA(list_, LVM_ENSUREVISIBLE, item, FALSE)); }
  int SelectedCount() const { return static_cast<int>(SendMessageA(list_, LVM_GETSELECTEDCOUNT, 0, 0)); }
  int FirstSelected() const { return static_cast<int>(SendMessageA(list_, LVM_GETNEXTITEM, -1, LVNI_SELECTED)); }
  // Types `text` into the list, a character at a time.
  void Type(const std::string &text) const {
    for (char c : text) SendMessageA(list_, WM_CHAR, static_cast<unsigned char>(c), 1);
  }
  void Select(int item) const {
    LVITEMA entry{};
    entry.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    entry.state = LVIS_SELECTED | LVIS_FOCUSED;
    Put(entry);
    CHECK(SendMessageA(list_, LVM_SETITEMSTATE, item, reinterpret_cast<LPARAM>(remote_)));
  }
  int Width(int column) const { return static_cast<int>(SendMessageA(list_, LVM_GETCOLUMNWIDTH, column, 0)); }
  void SetWidth(int column, int width) const { SendMessageA(list_, LVM_SETCOLUMNWIDTH, column, MAKELPARAM(width, 0)); }

  std::string ItemText(int item, int column) const {
    LVITEMA entry{};
    entry.iSubItem = column;
    entry.pszText = remote_ + kItemRoom;
    entry.cchTextMax = kTextRoom;
    Put(entry);
    SendMessageA(list_, LVM_GETITEMTEXTA, item, reinterpret_cast<LPARAM>(remote_));
    return Text();
  }

  std::string ColumnTitle(int column) const {
    LVCOLUMNA header{};
    header.mask = LVCF_TEXT;
    header.pszText = remote_ + kItemRoom;
    header.cchTextMax = kTextRoom;
    Put(header);
    CHECK(SendMessageA(list_, LVM_GETCOLUMNA, column, reinterpret_cast<LPARAM>(remote_)));
    return Text();
  }

  // Every row, its six columns joined by tabs, each ended by CR LF: the
  // form Save as and kiv_report --style windows write.
  std::string Rows() const {
    std::string rows;
    for (int item = 0, count = Count(); item < count; ++item) {
      for (int column = 0; column < 6; ++column) {
        if (column) rows += '\t';
        rows += ItemText(item, column);
      }
      rows += "\r\n";
    }
    return rows;
  }

 private:
  static constexpr SIZE_T kItemRoom = 256;  // room for the item or column record
  static constexpr int kTextRoom = 1024;

  template <typename Record>
  void Put(const Record &record) const {
    static_assert(sizeof(Record) <= kItemRoom, "the record must fit its room");
    const std::vector<char> cleared(kTextRoom, '\0');
    CHECK(WriteProcessMemory(process_, remote_, &record, sizeof record, nullptr));
    CHECK(WriteProcessMemory(process_, remote_ + kItemRoom, cleared.data(), cleared.size(), nullptr));
  }
  std::string Text() const {
    std::vector<char> text(kTextRoom + 1, '\0');
    CHECK(ReadProcessMemory(process_, remote_ + kItemRoom, text.data(), kTextRoom, nullptr));
    return text.data();
  }

  HWND list_;
  HANDLE process_ = nullptr;
  char *remote_ = nullptr;
};

// A visible dialog window of process `pid` other than the `known` ones.
HWND OtherDialog(DWORD pid, const std::vector<HWND> &known) {
  return FindTopWindowOf(pid, [&](HWND window) {
    return ClassName(window) == "#32770" && std::find(known.begin(), known.end(), window) == known.end();
  });
}

// The file name field of a common file dialog.
HWND FileNameField(HWND dialog) {
  for (int id : {0x47C, 0x480})
    if (HWND field = FindControl(dialog, id)) {
      if (ClassName(field) == "Edit") return field;
      if (HWND inner = FindDescendantOfClass(field, "Edit")) return inner;
    }
  throw CheckFailed("no file name field in the file dialog");
}

// Presses a button that opens a file dialog titled `title`; checks the
// dialog's filter label and returns the dialog.
HWND OpenFileDialog(Norvane &app, int button, const std::string &title, const std::string &filterLabel) {
  ClickLater(app.Control(button));
  HWND dialog = app.WaitForWindow(title);
  CHECK_EQ(WindowText(FindControl(dialog, kFileDialogFilter)), filterLabel);
  return dialog;
}

// Chooses `path` in a file dialog. What the page then does with it is for
// the caller to wait for.
void ChooseFile(HWND dialog, const std::string &path) {
  SetText(FileNameField(dialog), path);
  Click(GetDlgItem(dialog, IDOK));
}

void Cancel(HWND dialog) {
  Click(GetDlgItem(dialog, IDCANCEL));
  WaitUntilDestroyed(dialog, "the file dialog");
}

// Chooses `path` for Save as and, when the dialog asks whether to replace
// it, says Yes. What the page then does is for the caller to wait for.
void ChooseForSave(Norvane &app, const std::string &path) {
  HWND dialog = OpenFileDialog(app, kLogSaveAs, "Save As", "Text File (*.txt)");
  SetText(FileNameField(dialog), path);
  ClickLater(GetDlgItem(dialog, IDOK));
  WaitUntil(
      [&] {
        if (!IsWindow(dialog)) return true;
        HWND question = OtherDialog(app.Pid(), {dialog, app.Sheet()});
        if (!question || WindowText(FindControl(question, 0xFFFF)).find("already exists") == std::string::npos)
          return false;
        Click(GetDlgItem(question, IDYES));
        WaitUntilDestroyed(dialog, "the Save As dialog");
        return true;
      },
      "the Save As dialog to take " + path);
}

// Names in the driver's folder that begin with `prefix`.
std::vector<std::string> NamesBeginningWith(const std::string &prefix) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((Dir() + prefix + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do names.push_back(found.cFileName);
  while (FindNextFileA(search, &found));
  FindClose(search);
  return names;
}

}  // namespace

void LogPageReport() {
  const std::string log = Dir() + "kiv_lsrv.log";  // the default path
  const std::string expected = ReadFileBytes(DataFile("logpage.expected"));
  CHECK(expected.find("\r\n") != std::string::npos);
  WriteFileBytes(log, ReadFileBytes(DataFile("logpage.log")));

  Norvane app;
  ShowLogPage(app);
  CHECK_EQ(app.Field(kLogTabFile), log);
  CHECK_EQ(app.Field(kLogStatus), WithoutLineFeed(ReadFileBytes(DataFile("logpage.status"))));
  RemoteList list(app.Pid(), app.Control(kLogList));
  const char *const titles[] = {"User", "Machine", "Software", "Start", "Stop/Time-out", "Duration"};
  const int widths[] = {90, 90, 90, 70, 70, 80};
  for (int column = 0; column < 6; ++column) {
    CHECK_EQ(list.ColumnTitle(column), titles[column]);
    CHECK_EQ(list.Width(column), widths[column]);
  }
  CHECK_EQ(list.Rows(), expected);
  Screenshot("log-page");

  // Save as writes what kiv_report writes; saving over the file replaces it.
  const std::string saved = Dir() + "report.txt";
  ChooseFile(OpenFileDialog(app, kLogSaveAs, "Save As", "Text File (*.txt)"), saved);
  WaitForFileBytes(saved, expected);
  WriteFileBytes(saved, std::string(3000, 'x'));
  HWND dialog = OpenFileDialog(app, kLogSaveAs, "Save As", "Text File (*.txt)");
  SetText(FileNameField(dialog), saved);
  ClickLater(GetDlgItem(dialog, IDOK));
  // The dialog asks before it replaces the file.
  HWND question = WaitFor(
      [&] {
        return OtherDialog(app.Pid(), {dialog, app.Sheet()});
      },
      "the question whether to replace report.txt");
  const std::string questionText = WindowText(FindControl(question, 0xFFFF));
  CHECK(questionText.find("already exists") != std::string::npos);
  Click(GetDlgItem(question, IDYES));
  WaitForFileBytes(saved, expected);

  // Browse, then Cancel: path and report stay. The fields are read once the
  // dialog is gone, that is once the page answers messages again.
  Cancel(OpenFileDialog(app, kLogPageBrowse, "Open", "Server log file (*.log)"));
  CHECK_EQ(app.Field(kLogTabFile), log);
  CHECK_EQ(list.Rows(), expected);
  // Save as, then Cancel: no file.
  dialog = OpenFileDialog(app, kLogSaveAs, "Save As", "Text File (*.txt)");
  SetText(FileNameField(dialog), Dir() + "never.txt");
  Cancel(dialog);

  // Browse to a log with requests but no start line: its rows, and the
  // status says it found no start.
  const std::string noStart = Dir() + "nostart.log";
  WriteFileBytes(noStart, ReadFileBytes(DataFile("nostart.log")));
  dialog = OpenFileDialog(app, kLogPageBrowse, "Open", "Server log file (*.log)");
  ChooseFile(dialog, noStart);
  // Refresh shows its status last.
  app.WaitForField(kLogStatus, WithoutLineFeed(ReadFileBytes(DataFile("nostart.status"))));
  CHECK_EQ(app.Field(kLogStatus), "The log file is empty or it is in unrecognized format");
  CHECK_EQ(app.Field(kLogTabFile), noStart);
  CHECK(list.Count() > 0);
  CHECK_EQ(list.Rows(), ReadFileBytes(DataFile("nostart.expected")));
  CHECK(!FileExists(Dir() + "never.txt"));

  // The log deleted, then Refresh: an empty list, an empty saved report.
  CHECK(DeleteFileA(noStart.c_str()));
  Click(app.Control(kLogRefresh));
  CHECK_EQ(app.Field(kLogStatus), "Open server log file failed");
  CHECK_EQ(list.Count(), 0);
  ChooseFile(OpenFileDialog(app, kLogSaveAs, "Save As", "Text File (*.txt)"), Dir() + "empty.txt");
  WaitForFileBytes(Dir() + "empty.txt", "");

  // A log whose rows are written out by hand: a time-out, a use of an id
  // that another user holds, a use with no start, a name cut to 99, CR LF
  // line ends and indented lines, and nothing from its Ctrl-Z on.
  const std::string handmade = Dir() + "handmade.log";
  WriteFileBytes(handmade, ReadFileBytes(DataFile("handmade.log")));
  ChooseFile(OpenFileDialog(app, kLogPageBrowse, "Open", "Server log file (*.log)"), handmade);
  app.WaitForField(kLogStatus, ReadFileBytes(DataFile("handmade.status")));
  CHECK_EQ(list.Rows(), ReadFileBytes(DataFile("handmade.rows")));

  app.CloseWith(IDCANCEL);
  // The page's own log path is not saved.
  CHECK(ReadFileBytes(SettingsFile()).find("handmade.log") == std::string::npos);
}

void LogPageSaveTargets() {
  WriteFileBytes(Dir() + "kiv_lsrv.log", ReadFileBytes(DataFile("logpage.log")));
  const std::string expected = ReadFileBytes(DataFile("logpage.expected"));
  Norvane app;
  ShowLogPage(app);

  // Another program holds this one open and shares it with nobody; what is
  // saved next shows that this save has ended, without a message.
  const std::string held = Dir() + "held.txt";
  WriteFileBytes(held, "held\r\n");
  HANDLE holder = CreateFileA(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  CHECK(holder != INVALID_HANDLE_VALUE);
  ChooseForSave(app, held);

  const std::string linked = Dir() + "linked.txt", otherName = Dir() + "other name.txt";
  WriteFileBytes(linked, "old report\r\n");
  CHECK(CreateHardLinkA(otherName.c_str(), linked.c_str(), nullptr));
  ChooseForSave(app, linked);
  WaitForFileBytes(otherName, expected);
  CHECK_EQ(ReadFileBytes(linked), expected);
  CHECK(FindTopWindow(app.Pid(), "Norvane") == nullptr);
  CloseHandle(holder);
  CHECK_EQ(ReadFileBytes(held), "held\r\n");

  const std::string full = Dir() + "full.txt";
  PlantLink("/dev/full", full);
  ChooseForSave(app, full);
  HWND box = app.WaitForWindow("Norvane");
  const std::string said = WindowText(FindControl(box, 0xFFFF));
  const std::string opening = "Cannot save the report to\n" + full + "\n";
  CHECK_EQ(said.substr(0, opening.size()), opening);
  CHECK(said.size() > opening.size());  // the system's reason
  Screenshot("save-failed");
  Click(GetDlgItem(box, IDOK));
  WaitUntilDestroyed(box, "the message box");

  // A file saved over keeps no temporary file beside it.
  const std::string saved = Dir() + "report.txt";
  WriteFileBytes(saved, std::string(5000, 'x'));
  ChooseForSave(app, saved);
  WaitForFileBytes(saved, expected);
  CHECK_EQ(ToText(NamesBeginningWith("report.txt").size()), "1");
  app.CloseWith(IDCANCEL);
}

void LogPageWidths() {
  WriteFileBytes(Dir() + "kiv_lsrv.log", ReadFileBytes(DataFile("logpage.log")));
  const std::string log = Dir() + "kiv_lsrv.log";
  const std::array<std::int32_t, 6> loaded = {120, 0, -3, 75, 60, 200};
  WriteFileBytes(SettingsFile(), SettingsBytes(log, loaded));
  auto checkWidths = [](const RemoteList &list, const std::array<int, 6> &expected) {
    for (int column = 0; column < 6; ++column)
      CHECK_EQ("column " + std::to_string(column) + ": " + std::to_string(list.Width(column)),
               "column " + std::to_string(column) + ": " + std::to_string(expected[column]));
  };
  {  // widths changed, then Cancel: the loaded ones are written back
    Norvane app;
    ShowLogPage(app);
    RemoteList list(app.Pid(), app.Control(kLogList));
    checkWidths(list, {120, 90, 90, 75, 60, 200});
    list.SetWidth(0, 150);
    app.CloseWith(IDCANCEL);
  }
  CHECK_EQ(ReadFileBytes(SettingsFile()), SettingsBytes(log, loaded));
  {  // changed, then OK: every column's width is kept
    Norvane app;
    ShowLogPage(app);
    RemoteList list(app.Pid(), app.Control(kLogList));
    list.SetWidth(0, 150);
    list.SetWidth(3, 33);
    app.CloseWith(IDOK);
  }
  CHECK_EQ(ReadFileBytes(SettingsFile()), SettingsBytes(log, {150, 90, 90, 33, 60, 200}));
  {  // and they come back at the next start
    Norvane app;
    ShowLogPage(app);
    RemoteList list(app.Pid(), app.Control(kLogList));
    checkWidths(list, {150, 90, 90, 33, 60, 200});
    app.CloseWith(IDCANCEL);
  }
  // OK while the page was never shown: the widths stay as loaded.
  const std::array<std::int32_t, 6> unshown = {1, 2, 3, 4, 5, 6};
  WriteFileBytes(SettingsFile(), SettingsBytes(log, unshown));
  {
    Norvane app;
    app.CloseWith(IDOK);
  }
  CHECK_EQ(ReadFileBytes(SettingsFile()), SettingsBytes(log, unshown));
}

void LogPageScroll() {
  WriteFileBytes(SettingsFile(), SettingsBytes(DataFile("long.log"), {}));
  const std::string expected = ReadFileBytes(DataFile("long.expected"));
  Norvane app;
  ShowLogPage(app);
  RemoteList list(app.Pid(), app.Control(kLogList));
  CHECK_EQ(list.Rows(), expected);
  const int count = list.Count();
  CHECK(list.RowsPerPage() > 0);
  CHECK(count > 3 * list.RowsPerPage());

  // Scrolled to the end, a row near it selected: the list keeps the
  // selection itself.
  list.ScrollTo(count - 1);
  CHECK(list.TopIndex() > 0);
  CHECK(list.TopIndex() + list.RowsPerPage() >= count);
  list.Select(count - 3);
  CHECK_EQ(list.SelectedCount(), 1);
  CHECK_EQ(list.FirstSelected(), count - 3);
  PaintNow(list.Window());
  Screenshot("log-page-scrolled");

  // Refresh lists the report again from its top, nothing selected.
  Click(app.Control(kLogRefresh));
  CHECK_EQ(list.Count(), count);
  CHECK_EQ(list.TopIndex(), 0);
  CHECK_EQ(list.SelectedCount(), 0);
  CHECK_EQ(list.Rows(), expected);

  // Typing selects the first row whose user begins with what was typed, in
  // either case; a name no row has changes nothing (typed straight after,
  // it goes on the same search, "USER01nobody", which no row has either).
  const auto user01Line = expected.begin() + static_cast<std::ptrdiff_t>(expected.find("\nuser01") + 1);
  const int user01 = static_cast<int>(std::count(expected.begin(), user01Line, '\n'));
  list.Type("USER01");
  CHECK_EQ(list.FirstSelected(), user01);
  CHECK_EQ(list.SelectedCount(), 1);
  list.Type("nobody");
  CHECK_EQ(list.FirstSelected(), user01);
  app.CloseWith(IDCANCEL);
}

// Norvane's working set (now and its peak), in bytes.
struct WorkingSet {
  SIZE_T now = 0, peak = 0;
};
WorkingSet WorkingSetOf(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  CHECK(process != nullptr);
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  CHECK(GetProcessMemoryInfo(process, &counters, sizeof counters));
  CloseHandle(process);
  return {counters.WorkingSetSize, counters.PeakWorkingSetSize};
}

// The log named by KIV_LOGPAGE_DATA's big.log: the page's first show and
// then Refresh, each timed until its handler has returned, and how much
// the working set grew for the records.
void LogPageBench() {
  const std::string log = DataFile("big.log");
  WriteFileBytes(SettingsFile(), SettingsBytes(log, {}));
  Norvane app;
  const WorkingSet before = WorkingSetOf(app.Pid());
  DWORD start = GetTickCount();
  ShowLogPage(app);
  const DWORD firstShow = GetTickCount() - start;
  const WorkingSet shown = WorkingSetOf(app.Pid());
  PaintNow(app.Sheet());
  Screenshot("log-page");
  RemoteList list(app.Pid(), app.Control(kLogList));
  DWORD best = 0;
  for (int run = 0; run < 3; ++run) {
    start = GetTickCount();
    Click(app.Control(kLogRefresh));
    const DWORD took = GetTickCount() - start;
    if (run == 0 || took < best) best = took;
  }
  const int records = list.Count();
  const auto perRecord = [&](SIZE_T bytes) { return records ? static_cast<double>(bytes) / records : 0.0; };
  const auto megabytes = [](SIZE_T bytes) { return static_cast<double>(bytes) / 1e6; };
  std::printf(
      "Server Log page: %d records; first show %lu ms; Refresh %lu ms (best of 3); working set %.0f MB before, "
      "%.0f MB after the first show (%.0f bytes a record), peak %.0f MB (%.0f bytes a record)\n",
      records, static_cast<unsigned long>(firstShow), static_cast<unsigned long>(best), megabytes(before.now),
      megabytes(shown.now), perRecord(shown.now - before.now), megabytes(shown.peak),
      perRecord(shown.peak - before.now));
  app.CloseWith(IDCANCEL);
}
