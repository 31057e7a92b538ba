// Server Log page: choosing the log, reading it into the usage report,
// listing the rows and saving them. The reading, the rows and the saving
// are GUI-free (unix/logreport); this file moves texts between them and
// the widgets.
#include <Xm/List.h>
#include <Xm/MessageB.h>
#include <Xm/Xm.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "display_text.h"
#include "log_file.h"
#include "report_file.h"
#include "srvmgr.h"
#include "unix_log.h"
#include "xm_util.h"

namespace {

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

bool PathExists(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Lists the rows of the report in one call: the list lays itself out once
// rather than once per row.
void ListRows(const UsageReport &report) {
  std::vector<XmString> items;
  items.reserve(report.Records().size());
  report.ForEachRow([&](std::string_view row) {
    const std::string text(row);
    XmString item = XmStringCreateLtoR(const_cast<char *>(text.c_str()), const_cast<char *>(XmFONTLIST_DEFAULT_TAG));
    if (item != nullptr) items.push_back(item);
  });
  if (!items.empty()) XmListAddItems(logtablist, items.data(), static_cast<int>(items.size()), 0);
  for (XmString item : items) XmStringFree(item);
}

// Makes the rows again from the records: into the report list when `list`
// is given, and to `stream`, each ended by a line feed, when it is given.
// Returns false when writing to the stream failed.
bool ProcessLogList(Widget list, std::FILE *stream) {
  if (!m_pList) return true;
  if (list != nullptr) ListRows(*m_pList);
  return stream == nullptr || m_pList->WriteRows(stream);
}

// Reads the log at `path` into the records, the report list and the status
// label. A log that cannot be read, or is not a regular file (a pipe or a
// device could block for ever or never end), leaves all three as they were
// and returns false.
bool BuildLogList(const std::string &path) {
  static_assert(kiv::kBlockPadding >= kiv::kMarkerPadding, "file blocks must be padded for the marker search");
  kiv::unixlog::LogReader reader;
  std::string error;
  if (!kiv::ReadRegularFileBlocks(
          path, [&](std::string_view block) { reader.FeedPadded(block); }, error))
    return false;
  auto report = std::make_unique<UsageReport>(reader.Finish());
  FreeLogList();
  XmListDeleteAllItems(logtablist);
  const std::string status = report->StatusText();
  if (!report->Empty()) m_pList = std::move(report);
  ProcessLogList(logtablist, nullptr);
  SetLabelText(logtabstartlab, status);
  return true;
}

void SaveReport(const std::string &path) {
  std::string error;
  if (!kiv::unixlog::ReplaceFile(
          path, [](std::FILE *stream) { return ProcessLogList(nullptr, stream); }, error)) {
    MessageBox(("Cannot save the report to\n" + path + "\n" + error).c_str());
  }
}

}  // namespace

void FreeLogList() { m_pList.reset(); }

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
  Guarded([] {
    if (!PathExists(logtab_file) || !BuildLogList(logtab_file))
      MessageBox(("Cannot open log file\n" + logtab_file).c_str());
  });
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
