// Server Log page: choosing the log, reading it into the usage report,
// listing the rows and saving them. The reading, the rows and the saving
// are GUI-free (unix/logreport); this file moves texts between them and
// the widgets.
//
// A log is read on threads of their own (BackgroundRead) while the event
// loop goes on, so the window repaints and answers during a long reading.
// At most one reading counts at a time: a Refresh during one cancels it
// and starts anew, and leaving the page cancels it; a cancelled reading's
// result is dropped. Its rows are then listed in portions short enough
// for the window to stay responsive between them. While a reading or its
// listing runs, "Refresh" and "Save as" are insensitive and the pointer is
// a watch.
#include <X11/cursorfont.h>
#include <Xm/List.h>
#include <Xm/MessageB.h>
#include <Xm/Xm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "background_read.h"
#include "display_text.h"
#include "message_box.h"
#include "report_file.h"
#include "srvmgr.h"
#include "unix_log.h"
#include "xm_util.h"

using kiv::unix::ShortenToFit;

namespace {

using kiv::unixlog::BackgroundRead;
using kiv::unixlog::UsageReport;

// The usage records of the last successful reading; none before the first
// reading, after one that found no record, and after FreeLogList.
std::unique_ptr<UsageReport> m_pList;

// The log file that Refresh reads. The label `logtabfilelab` only shows it,
// shortened in its middle to the label's width: a path never makes a round
// trip through a compound string, which would cut it at a line break, and
// one of any length is never drawn whole (past about 256 KiB the X server
// refuses the text, which ends the manager).
std::string logtab_file = " ";

// The save target chosen while the overwrite question is open; "Yes"
// writes to the latest one.
std::string pending_save_path;

// A reading that has not yet told of its end. A cancelled one stays here
// until it has, so that the event loop never waits for a thread.
struct Reading {
  std::unique_ptr<BackgroundRead> read;
  std::string path;  // as Refresh had it, for the message if it fails
  XtInputId input = 0;
  bool cancelled = false;
};
std::list<Reading> readings;

// A reading whose log is open and which starts once the list is empty.
struct PendingReading {
  kiv::unixlog::LogFile log;
  std::string path;
};
std::unique_ptr<PendingReading> pending_reading;

// The work on the list, in portions between which the window answers:
// first its rows are deleted, then either the pending reading starts or
// m_pList's rows are listed. The work procedure doing it, and the size of
// a portion of each kind, fitted to the time the last one took.
enum class AfterEmptying { kRead, kList };
struct Listing {
  XtWorkProcId work = 0;
  AfterEmptying then = AfterEmptying::kList;
  bool emptying = true;
  std::size_t next = 0;  // the next record to list
  std::size_t delete_portion = 0, list_portion = 0;
  std::unique_ptr<kiv::LocalTimeFormatter> clock;
};
Listing listing;
// Whether the list holds (or is being given) m_pList's rows.
bool list_shows_report = true;

// A portion of the work on the list takes about this long, so that the
// window repaints well within 100 ms while a long report is listed.
constexpr double kPortionMilliseconds = 20;
constexpr std::size_t kFirstPortion = 4096, kFewestPortion = 256, kMostPortion = 1 << 17;

bool PathExists(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

bool ReadingRuns() {
  return pending_reading != nullptr ||
         std::any_of(readings.begin(), readings.end(), [](const Reading &r) { return !r.cancelled; });
}

// "Refresh", "Save as" and the pointer show whether the page is busy.
void ShowBusy() {
  const bool busy = ReadingRuns() || listing.work != 0;
  XtSetSensitive(logtabrefresh, busy ? False : True);
  XtSetSensitive(logtabsave, busy ? False : True);
  if (!XtIsRealized(toplevel)) return;
  static const Cursor watch = XCreateFontCursor(XtDisplay(toplevel), XC_watch);
  if (busy)
    XDefineCursor(XtDisplay(toplevel), XtWindow(toplevel), watch);
  else
    XUndefineCursor(XtDisplay(toplevel), XtWindow(toplevel));
  XFlush(XtDisplay(toplevel));
}

void CancelReadings() {
  pending_reading.reset();
  for (Reading &reading : readings) {
    reading.cancelled = true;
    reading.read->Cancel();
  }
}

void StopListing() {
  if (listing.work != 0) XtRemoveWorkProc(listing.work);
  listing = Listing();
}

// A portion's next size, from the time this one took.
std::size_t NextPortion(std::size_t portion, std::chrono::steady_clock::time_point began) {
  const double took =
      std::max(0.1, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
  return std::clamp(static_cast<std::size_t>(static_cast<double>(portion) * kPortionMilliseconds / took),
                    kFewestPortion, kMostPortion);
}

// Deletes the list's last rows; false once it is empty.
bool DeletePortion() {
  int count = 0;
  XtVaGetValues(logtablist, XmNitemCount, &count, nullptr);
  if (count == 0) return false;
  const auto began = std::chrono::steady_clock::now();
  const int portion = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(count), listing.delete_portion));
  XmListDeleteItemsPos(logtablist, portion, count - portion + 1);
  listing.delete_portion = NextPortion(listing.delete_portion, began);
  return true;
}

// Lists the next rows of m_pList; false once all are listed. A row never
// holds a line break, so it is one text segment.
bool ListPortion() {
  if (!m_pList || listing.next >= m_pList->Records().size()) return false;
  const auto &records = m_pList->Records();
  const auto began = std::chrono::steady_clock::now();
  const std::size_t end = std::min(records.size(), listing.next + listing.list_portion);
  std::vector<XmString> items;
  items.reserve(end - listing.next);
  std::string row;
  for (std::size_t i = listing.next; i < end; ++i) {
    row.clear();
    m_pList->AppendRow(row, records[i], *listing.clock);
    XmString item = XmStringCreate(const_cast<char *>(row.c_str()), const_cast<char *>(XmFONTLIST_DEFAULT_TAG));
    if (item != nullptr) items.push_back(item);
  }
  if (!items.empty()) XmListAddItemsUnselected(logtablist, items.data(), static_cast<int>(items.size()), 0);
  for (XmString item : items) XmStringFree(item);
  listing.next = end;
  listing.list_portion = NextPortion(listing.list_portion, began);
  return true;
}

void BeginReading();

// One portion of the work on the list; True once it is all done.
Boolean ListWorkWP(XtPointer) {
  bool done = true;
  Guarded([&done] {
    if (listing.emptying && DeletePortion()) {
      done = false;
      return;
    }
    listing.emptying = false;
    if (listing.then == AfterEmptying::kRead) {
      BeginReading();
      return;
    }
    done = !ListPortion();
  });
  if (done) {
    listing.work = 0;
    ShowBusy();
  }
  return done ? True : False;
}

// Empties the list in portions, then goes on as `then` says.
void StartListWork(AfterEmptying then) {
  StopListing();
  listing.then = then;
  listing.delete_portion = listing.list_portion = kFirstPortion;
  listing.clock = std::make_unique<kiv::LocalTimeFormatter>();
  listing.work = XtAppAddWorkProc(XtWidgetToApplicationContext(toplevel), ListWorkWP, nullptr);
}

// Lists m_pList's rows afresh.
void StartListing() {
  list_shows_report = true;
  StartListWork(AfterEmptying::kList);
}

// The list is emptied while a log is read, so that the old rows and the
// new report need not be held at once; when no reading follows (it
// failed, or it was cancelled) the report's rows come back.
void ListReportUnlessReading() {
  if (!ReadingRuns() && !list_shows_report) StartListing();
}

// Shows the report of a finished reading: the records, the status label
// and the rows.
void ShowReport(std::unique_ptr<UsageReport> report) {
  m_pList.reset();
  SetLabelText(logtabstartlab, report->StatusText());
  if (!report->Empty()) m_pList = std::move(report);
  StartListing();
}

// A reading has ended: its outcome is shown unless it was cancelled.
void ReadingDoneCB(XtPointer client_data, int *, XtInputId *) {
  Guarded([client_data] {
    const auto reading = std::find_if(readings.begin(), readings.end(),
                                      [client_data](const Reading &r) { return r.read.get() == client_data; });
    if (reading == readings.end()) return;
    XtRemoveInput(reading->input);
    BackgroundRead::Outcome outcome = reading->read->Take();
    const bool cancelled = reading->cancelled || outcome.cancelled;
    const std::string path = reading->path;
    readings.erase(reading);
    if (!cancelled) {
      if (outcome.report)
        ShowReport(std::move(outcome.report));
      else if (!outcome.failure.empty())
        MessageBox(("The action failed: " + outcome.failure).c_str());
      else
        MessageBox(("Cannot open log file\n" + path).c_str());
    }
    ListReportUnlessReading();
  });
  ShowBusy();
}

// Starts reading the page's log, in place of a reading still running. A
// log that is missing, cannot be opened or is not a regular file (a pipe
// or a device could block for ever or never end) is reported at once and
// leaves the report as it was. The list is emptied first, so that its
// memory serves the reading.
void StartReading() {
  CancelReadings();
  std::string error;
  kiv::unixlog::LogFile log;
  if (PathExists(logtab_file)) log = kiv::unixlog::OpenRegularLog(logtab_file, error);
  if (!log) {
    MessageBox(("Cannot open log file\n" + logtab_file).c_str());
    ListReportUnlessReading();
    return;
  }
  pending_reading = std::make_unique<PendingReading>();
  pending_reading->log = std::move(log);
  pending_reading->path = logtab_file;
  list_shows_report = false;
  StartListWork(AfterEmptying::kRead);
}

// Starts the pending reading on threads of its own.
void BeginReading() {
  if (!pending_reading) return;
  auto read = std::make_unique<BackgroundRead>(std::move(pending_reading->log));
  Reading &reading = readings.emplace_back();
  reading.path = pending_reading->path;
  reading.read = std::move(read);
  reading.input = XtAppAddInput(XtWidgetToApplicationContext(toplevel), reading.read->DoneDescriptor(),
                                reinterpret_cast<XtPointer>(XtInputReadMask), ReadingDoneCB, reading.read.get());
  pending_reading.reset();
}

// Writes the rows, made again from the records, to `stream`, each ended
// by a line feed. Returns false when writing failed.
bool ProcessLogList(std::FILE *stream) { return !m_pList || m_pList->WriteRows(stream); }

void SaveReport(const std::string &path) {
  std::string error;
  if (!kiv::unixlog::ReplaceFile(path, ProcessLogList, error)) {
    MessageBox(("Cannot save the report to\n" + path + "\n" + error).c_str());
  }
}

}  // namespace

void FreeLogList() {
  // A listing of the records ends with them; emptying the list for a
  // reading goes on.
  if (listing.work != 0 && listing.then == AfterEmptying::kList) {
    StopListing();
    ShowBusy();
  }
  m_pList.reset();
}

void CancelLogReading() {
  CancelReadings();
  Guarded(ListReportUnlessReading);
  ShowBusy();
}

void EndLogReading() {
  StopListing();
  CancelReadings();
  for (Reading &reading : readings) XtRemoveInput(reading.input);
  readings.clear();  // each waits for its threads, which stop within a block
}

void SetLogTabFile(const std::string &path) {
  logtab_file = path;
  ShowLogTabFile();
}

void ShowLogTabFile() {
  Dimension width = 0, margin = 0, left = 0, right = 0, shadow = 0, highlight = 0;
  XtVaGetValues(logtabfilelab, XmNwidth, &width, XmNmarginWidth, &margin, XmNmarginLeft, &left, XmNmarginRight, &right,
                XmNshadowThickness, &shadow, XmNhighlightThickness, &highlight, nullptr);
  const int room = width - 2 * (margin + shadow + highlight) - left - right;
  const std::string shown = FitToWidth(logtabfilelab, room, [](std::size_t columns) {
    return ShortenToFit(logtab_file, {columns, 3});
  });
  if (shown != LabelText(logtabfilelab)) SetLabelText(logtabfilelab, shown);
}

void LogTabFileLabelEH(Widget, XtPointer, XEvent *event, Boolean *) {
  if (event->type == ConfigureNotify) Guarded(ShowLogTabFile);
}

void LogFileCB(Widget, XtPointer, XtPointer) {
  Guarded([] {
    static Widget dialog = CreateFileDialog("load server", "*.log", "Locate server log file", LogFileOKCB, nullptr);
    XtManageChild(dialog);
  });
}

void LogFileOKCB(Widget, XtPointer, XtPointer call_data) {
  Guarded([call_data] {
    if (call_data != nullptr) {
      std::string path;
      if (!SelectedPath(call_data, path)) return;
      SetLogTabFile(path);
    }
    XtCallCallbacks(logtabrefresh, XmNactivateCallback, nullptr);
  });
}

void LogRefreshCB(Widget, XtPointer, XtPointer) {
  Guarded(StartReading);
  ShowBusy();
}

void LogSaveasCB(Widget, XtPointer, XtPointer) {
  Guarded([] {
    if (!m_pList) return;
    static Widget dialog = CreateFileDialog("logsave", "*.txt", "Save as", LogSaveasOKCB, nullptr);
    XtManageChild(dialog);
  });
}

void LogSaveasOKCB(Widget, XtPointer, XtPointer call_data) {
  Guarded([call_data] {
    std::string path;
    if (!SelectedPath(call_data, path)) return;
    if (!PathExists(path)) {
      SaveReport(path);
      return;
    }
    pending_save_path = path;
    static Widget question = [] {
      Widget dialog = XmCreateInformationDialog(toplevel, const_cast<char *>("fileexists"), nullptr, 0);
      XmString title = XmStringCreateLocalized(const_cast<char *>("Warning"));
      XmString message =
          XmStringCreateLtoR(const_cast<char *>("The file already exists. Do you \nwant to replace the existing file?"),
                             const_cast<char *>(XmFONTLIST_DEFAULT_TAG));
      XmString yes = XmStringCreateLocalized(const_cast<char *>("Yes"));
      XmString no = XmStringCreateLocalized(const_cast<char *>("No"));
      XtVaSetValues(dialog, XmNdialogTitle, title, XmNmessageString, message, XmNokLabelString, yes,
                    XmNcancelLabelString, no, nullptr);
      XmStringFree(title);
      XmStringFree(message);
      XmStringFree(yes);
      XmStringFree(no);
      XtUnmanageChild(XmMessageBoxGetChild(dialog, XmDIALOG_HELP_BUTTON));
      XtAddCallback(dialog, XmNokCallback, OverwriteYesCB, nullptr);
      return dialog;
    }();
    XtManageChild(question);
    XtPopup(XtParent(question), XtGrabNone);
  });
}

void OverwriteYesCB(Widget, XtPointer, XtPointer) {
  Guarded([] { SaveReport(pending_save_path); });
}
