// The Server Log page driven through its real callbacks on the real widget
// tree: the first visit of the tab, Refresh, choosing a log, Save as with
// and without the overwrite question, and the window answering while a
// long log is read.
// GoogleTest comes before the X headers, whose macros clash with it.
#include <gtest/gtest.h>

#include <X11/extensions/Xfixes.h>
#include <Xm/FileSB.h>
#include <Xm/List.h>
#include <Xm/MessageB.h>
#include <Xm/Xm.h>
#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "endless_log.h"
#include "gui_harness.h"
#include "srvmgr.h"
#include "xm_util.h"

namespace {

const std::string kServerLog = KIV_TESTDATA_DIR "/log/server.log";
const std::vector<std::string> kServerRows = {
    "alice   ws-alice   CADpro   09:00:10 12-18-2025   10:00:15 12-18-2025   1h0m5s",
    "bob   ws-bob   ThermoSim   09:02:10 12-18-2025   12:02:10 12-18-2025[Time-out]   3h0m0s",
    "alice   ws-alice   PlotView   12:03:20 12-18-2025",
};
const char kServerStatus[] = "Server started at Dec 18 09:00:00 2025 shutdown at Dec 18 13:00:00 2025";
const char kSavedRows[] =
    "alice   ws-alice   CADpro   09:00:10 12-18-2025   10:00:15 12-18-2025   1h0m5s\n"
    "bob   ws-bob   ThermoSim   09:02:10 12-18-2025   12:02:10 12-18-2025[Time-out]   3h0m0s\n"
    "alice   ws-alice   PlotView   12:03:20 12-18-2025\n";

std::vector<std::string> ListRows() {
  int count = 0;
  XmStringTable items = nullptr;
  XtVaGetValues(logtablist, XmNitemCount, &count, XmNitems, &items, nullptr);
  std::vector<std::string> rows;
  rows.reserve(static_cast<std::size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) rows.push_back(XmStringToText(items[i]));
  return rows;
}

Widget Find(const char *name) { return XtNameToWidget(toplevel, name); }

// A dialog of the page by its name; its shell is named after it (the
// "Save as" button is named "logsave" too).
Widget Dialog(const std::string &name) { return XtNameToWidget(toplevel, (name + "_popup." + name).c_str()); }

// Shows the log page, and waits for the reading of a first visit.
void VisitLogTab() {
  Press(Find("*ServerLog"));
  WaitForLogTab();
}

// Presses "Refresh" and waits for the reading.
void Refresh() {
  Press(logtabrefresh);
  WaitForLogTab();
}

// Answers a file selection dialog with `path`, as its OK button does.
void ChooseFile(Widget dialog, const std::string &path) {
  ASSERT_NE(dialog, nullptr);
  XmFileSelectionBoxCallbackStruct selection{};
  selection.reason = XmCR_OK;
  selection.value = XmStringCreateLtoR(const_cast<char *>(path.c_str()), const_cast<char *>(XmFONTLIST_DEFAULT_TAG));
  XtCallCallbacks(dialog, XmNokCallback, &selection);
  XmStringFree(selection.value);
  WaitForLogTab();  // a log chosen is read
}

// Chooses `path` in the page's log chooser and returns while it is read.
void ChooseFileWithoutWaiting(const std::string &path) {
  Press(logtabfileload);
  XmFileSelectionBoxCallbackStruct selection{};
  selection.reason = XmCR_OK;
  selection.value = XmStringCreateLtoR(const_cast<char *>(path.c_str()), const_cast<char *>(XmFONTLIST_DEFAULT_TAG));
  XtCallCallbacks(Dialog("load server"), XmNokCallback, &selection);
  XmStringFree(selection.value);
}

std::string DialogTitle(Widget dialog) {
  XmString title = nullptr;
  XtVaGetValues(dialog, XmNdialogTitle, &title, nullptr);
  std::string text = XmStringToText(title);
  XmStringFree(title);
  return text;
}

std::string StringResource(Widget w, const char *resource) {
  XmString value = nullptr;
  XtVaGetValues(w, resource, &value, nullptr);
  std::string text = XmStringToText(value);
  XmStringFree(value);
  return text;
}

TEST(LogTab, FirstVisitReadsTheControlPagesLog) {
  TempDir dir;
  WriteFile(dir / "server.log", ReadFile(kServerLog));
  RunManager(dir.Path(), [&](XtAppContext app) {
    ASSERT_EQ(FieldText(ctrllogtext), dir / "server.log");
    EXPECT_EQ(LabelText(logtabfilelab), " ");
    EXPECT_EQ(LabelText(logtabstartlab), "Server started at ");
    VisitLogTab();
    ProcessPendingEvents(app);
    EXPECT_EQ(LabelText(logtabfilelab), dir / "server.log");
    EXPECT_EQ(ListRows(), kServerRows);
    EXPECT_EQ(LabelText(logtabstartlab), kServerStatus);
    EXPECT_TRUE(XtIsManaged(framelog));
    EXPECT_FALSE(XtIsManaged(framectrl));
    EXPECT_EQ(MessageDialogText(), "");

    // Later visits show the page as it was, whatever the control page says.
    SetFieldText(ctrllogtext, "/elsewhere/other.log");
    WriteFile(dir / "server.log", "");
    Press(Find("*ServerCtrl"));
    VisitLogTab();
    EXPECT_EQ(LabelText(logtabfilelab), dir / "server.log");
    EXPECT_EQ(ListRows(), kServerRows);
  });
}

TEST(LogTab, FirstVisitWithoutLogPathTriesAgainLater) {
  TempDir dir;
  WriteFile(dir / "kiv_lsrv.bin", "");  // all paths empty
  RunManager(dir.Path(), [&](XtAppContext) {
    ASSERT_EQ(FieldText(ctrllogtext), "");
    VisitLogTab();
    EXPECT_EQ(LabelText(logtabfilelab), " ");
    EXPECT_TRUE(ListRows().empty());
    EXPECT_EQ(MessageDialogText(), "");
    Press(Find("*ServerCtrl"));
    SetFieldText(ctrllogtext, kServerLog);
    VisitLogTab();
    EXPECT_EQ(LabelText(logtabfilelab), kServerLog);
    EXPECT_EQ(ListRows(), kServerRows);
  });
}

TEST(LogTab, FirstVisitWithMissingLogShowsTheMessageOnce) {
  TempDir dir;
  RunManager(dir.Path(), [&](XtAppContext) {
    VisitLogTab();
    EXPECT_EQ(LabelText(logtabfilelab), dir / "server.log");
    EXPECT_EQ(MessageDialogText(), "Cannot open log file\n" + (dir / "server.log"));
    XtUnmanageChild(Find("*msg"));
    WriteFile(dir / "server.log", ReadFile(kServerLog));
    Press(Find("*ServerCtrl"));
    VisitLogTab();
    EXPECT_TRUE(ListRows().empty()) << "the first visit happens once";
  });
}

TEST(LogTab, RefreshOfMissingFile) {
  TempDir dir;
  RunManager(dir.Path(), [&](XtAppContext) {
    Refresh();
    EXPECT_EQ(MessageDialogText(), "Cannot open log file\n ");
    EXPECT_TRUE(ListRows().empty());
    EXPECT_EQ(LabelText(logtabstartlab), "Server started at ");
  });
}

TEST(LogTab, RefreshRereadsAndKeepsTheReportWhenTheLogIsGone) {
  TempDir dir;
  WriteFile(dir / "server.log", ReadFile(kServerLog));
  RunManager(dir.Path(), [&](XtAppContext) {
    VisitLogTab();
    ASSERT_EQ(ListRows().size(), 3u);
    WriteFile(dir / "server.log", ReadFile(kServerLog) + ReadFile(KIV_TESTDATA_DIR "/log/crlf.log"));
    Refresh();
    EXPECT_EQ(ListRows().size(), 6u) << "a refresh reads the whole log again";
    unlink((dir / "server.log").c_str());
    Refresh();
    EXPECT_EQ(MessageDialogText(), "Cannot open log file\n" + (dir / "server.log"));
    EXPECT_EQ(ListRows().size(), 6u);
  });
}

// A log that exists but cannot be read is reported too, and the report
// stays as it was.
TEST(LogTab, LogThatCannotBeReadIsReported) {
  TempDir dir;
  WriteFile(dir / "server.log", ReadFile(kServerLog));
  RunManager(dir.Path(), [&](XtAppContext) {
    VisitLogTab();
    ChooseFile(
        [] {
          Press(logtabfileload);
          return Dialog("load server");
        }(),
        dir.Path());
    EXPECT_EQ(LabelText(logtabfilelab), dir.Path());
    EXPECT_EQ(MessageDialogText(), "Cannot open log file\n" + dir.Path());
    EXPECT_EQ(ListRows(), kServerRows);
    EXPECT_EQ(LabelText(logtabstartlab), kServerStatus);
  });
}

// The whole of the message box, its frame included, lies on the screen.
void ExpectMessageBoxOnScreen(const std::string &what) {
  Widget shell = XtParent(Find("*msg"));
  Position left = 0, top = 0;
  XtTranslateCoords(shell, 0, 0, &left, &top);
  Dimension width = 0, height = 0;
  XtVaGetValues(shell, XmNwidth, &width, XmNheight, &height, nullptr);
  Screen *screen = XtScreen(toplevel);
  EXPECT_GE(left, 0) << what;
  EXPECT_GE(top, 0) << what;
  EXPECT_LE(left + width, WidthOfScreen(screen)) << what;
  EXPECT_LE(top + height, HeightOfScreen(screen)) << what << " top " << top << " height " << height;
}

// The shown text begins with `start` and ends with `end`.
void ExpectEnds(const std::string &shown, const std::string &start, const std::string &end, const std::string &what) {
  EXPECT_EQ(shown.substr(0, start.size()), start) << what;
  EXPECT_GE(shown.size(), end.size()) << what;
  if (shown.size() >= end.size()) {
    EXPECT_EQ(shown.substr(shown.size() - end.size()), end) << what;
  }
}

// The page keeps its log path as it was given: any length, line breaks
// and all. A path too long for the system is reported, and what is shown
// of it (in the label, in the message) fits the screen.
TEST(LogTab, LongAndLineBreakPathsAreKeptWhole) {
  TempDir dir;
  const std::string broken_dir = dir / "two\nlines";
  ASSERT_EQ(mkdir(broken_dir.c_str(), 0755), 0);
  const std::string broken_log = broken_dir + "/server.log";
  WriteFile(broken_log, ReadFile(kServerLog));
  // A real log more than 1,024 bytes deep.
  std::string deep_log = dir.Path();
  for (int level = 0; level < 6; ++level) {
    deep_log += "/" + std::string(200, static_cast<char>('a' + level));
    ASSERT_EQ(mkdir(deep_log.c_str(), 0755), 0);
  }
  deep_log += "/server.log";
  WriteFile(deep_log, ReadFile(kServerLog));
  WriteFile(dir / "kiv_lsrv.bin", "");
  RunManager(dir.Path(), [&](XtAppContext app) {
    SetFieldText(ctrllogtext, broken_log);
    VisitLogTab();
    ProcessPendingEvents(app);
    EXPECT_EQ(MessageDialogText(), "");
    EXPECT_EQ(ListRows(), kServerRows);
    EXPECT_EQ(LabelText(logtabfilelab), broken_log);

    Dimension label_width = 0;
    XtVaGetValues(logtabfilelab, XmNwidth, &label_width, nullptr);
    for (std::size_t length : {1100u, 32768u, 65535u, 70000u}) {
      const std::string long_path = dir.Path() + "/" + std::string(length - dir.Path().size() - 1, 'p');
      ChooseFile(
          [] {
            Press(logtabfileload);
            return Dialog("load server");
          }(),
          long_path);
      ProcessPendingEvents(app);
      const std::string what = std::to_string(length) + " bytes";
      ExpectEnds(MessageDialogText(), "Cannot open log file\n" + dir.Path() + "/ppp", "pppp", what);
      ExpectMessageBoxOnScreen(what);
      const std::string label = LabelText(logtabfilelab);
      ExpectEnds(label, dir.Path(), "pppp", what);
      EXPECT_NE(label.find("..."), std::string::npos) << what;
      EXPECT_LE(TextWidth(logtabfilelab, label), label_width) << what;
      EXPECT_EQ(ListRows(), kServerRows) << what;
      Refresh();
      ExpectEnds(MessageDialogText(), "Cannot open log file\n" + dir.Path() + "/ppp", "pppp", what);
    }

    // The deep path is read: it is kept whole, whatever the label shows.
    XtUnmanageChild(Find("*msg"));
    WriteFile(deep_log, ReadFile(kServerLog) + ReadFile(KIV_TESTDATA_DIR "/log/crlf.log"));
    ChooseFile(Dialog("load server"), deep_log);
    EXPECT_FALSE(XtIsManaged(Find("*msg"))) << MessageDialogText();
    EXPECT_EQ(ListRows().size(), 6u);
    ExpectEnds(LabelText(logtabfilelab), dir.Path() + "/aaa", "fff/server.log", "the deep path");

    // Back to the path with the line break, through the chooser.
    ChooseFile(Dialog("load server"), broken_log);
    EXPECT_FALSE(XtIsManaged(Find("*msg"))) << MessageDialogText();
    EXPECT_EQ(ListRows(), kServerRows);
    EXPECT_EQ(LabelText(logtabfilelab), broken_log);
  });
}

// A path of 300,000 bytes pasted into the control page's log field, then
// the first visit of the tab: drawn whole, the label's and the message's
// text would be refused by the X server, which ends the manager.
TEST(LogTab, FirstVisitWithAVeryLongLogPath) {
  TempDir dir;
  const std::string long_path = dir.Path() + "/" + std::string(300000, 'x') + "/server.log";
  RunManager(dir.Path(), [&](XtAppContext app) {
    SetFieldText(ctrllogtext, long_path);
    ProcessPendingEvents(app);
    Dimension label_width = 0;
    VisitLogTab();
    ProcessPendingEvents(app);
    XtVaGetValues(logtabfilelab, XmNwidth, &label_width, nullptr);
    ExpectEnds(MessageDialogText(), "Cannot open log file\n" + dir.Path() + "/xxx", "xxx/server.log", "message");
    ExpectMessageBoxOnScreen("first visit");
    const std::string label = LabelText(logtabfilelab);
    ExpectEnds(label, dir.Path() + "/xxx", "xxx/server.log", "label");
    EXPECT_LE(TextWidth(logtabfilelab, label), label_width);
    EXPECT_TRUE(XtIsManaged(framelog));
    Refresh();
    ProcessPendingEvents(app);
    ExpectEnds(MessageDialogText(), "Cannot open log file\n" + dir.Path() + "/xxx", "xxx/server.log", "refresh");

    // A wider window shows more of the path in the label.
    XtVaSetValues(toplevel, XmNwidth, 1200, nullptr);
    ProcessPendingEvents(app);
    Dimension wider = 0;
    XtVaGetValues(logtabfilelab, XmNwidth, &wider, nullptr);
    ASSERT_GT(wider, label_width);
    const std::string wider_label = LabelText(logtabfilelab);
    EXPECT_GT(wider_label.size(), label.size());
    EXPECT_LE(TextWidth(logtabfilelab, wider_label), wider);
    ExpectEnds(wider_label, dir.Path() + "/xxx", "xxx/server.log", "wider label");
    Press(Find("*ServerCtrl"));
    ProcessPendingEvents(app);
  });
}

// Only a regular file is read: a pipe without a writer or an endless
// device is reported at once and the report stays as it was.
TEST(LogTab, PipeOrDeviceIsNotRead) {
  TempDir dir;
  WriteFile(dir / "server.log", ReadFile(kServerLog));
  const std::string fifo = dir / "pipe.log";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  RunManager(dir.Path(), [&](XtAppContext) {
    alarm(20);  // a reading that blocks ends the test with SIGALRM
    VisitLogTab();
    ASSERT_EQ(ListRows(), kServerRows);
    for (const std::string &path : {fifo, std::string("/dev/zero")}) {
      ChooseFile(
          [] {
            Press(logtabfileload);
            return Dialog("load server");
          }(),
          path);
      EXPECT_EQ(MessageDialogText(), "Cannot open log file\n" + path);
      EXPECT_EQ(ListRows(), kServerRows) << path;
      EXPECT_EQ(LabelText(logtabstartlab), kServerStatus) << path;
    }
    alarm(0);
  });
}

TEST(LogTab, ChooseAnotherLog) {
  TempDir dir;
  WriteFile(dir / "kiv_lsrv.bin", "");
  WriteFile(dir / "other.log", ReadFile(kServerLog));
  RunManager(dir.Path(), [&](XtAppContext app) {
    Press(logtabfileload);
    ProcessPendingEvents(app);
    Widget dialog = Dialog("load server");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(XtIsManaged(dialog));
    EXPECT_EQ(DialogTitle(dialog), "Locate server log file");
    EXPECT_EQ(StringResource(dialog, XmNpattern), "*.log");
    EXPECT_FALSE(XtIsManaged(XmFileSelectionBoxGetChild(dialog, XmDIALOG_HELP_BUTTON)));
    ChooseFile(dialog, dir / "other.log");
    EXPECT_EQ(LabelText(logtabfilelab), dir / "other.log");
    EXPECT_EQ(ListRows(), kServerRows);

    // A typed name of no file: the label shows it and the refresh reports it.
    Press(logtabfileload);
    EXPECT_EQ(Dialog("load server"), dialog) << "the dialog is made once";
    ChooseFile(dialog, dir / "typo.log");
    EXPECT_EQ(LabelText(logtabfilelab), dir / "typo.log");
    EXPECT_EQ(MessageDialogText(), "Cannot open log file\n" + (dir / "typo.log"));
    EXPECT_EQ(ListRows(), kServerRows);
  });
}

TEST(LogTab, SaveAsNewFile) {
  TempDir dir;
  WriteFile(dir / "server.log", ReadFile(kServerLog));
  RunManager(dir.Path(), [&](XtAppContext app) {
    VisitLogTab();
    Press(logtabsave);
    ProcessPendingEvents(app);
    Widget dialog = Dialog("logsave");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(DialogTitle(dialog), "Save as");
    EXPECT_EQ(StringResource(dialog, XmNpattern), "*.txt");
    ChooseFile(dialog, dir / "report.txt");
    EXPECT_EQ(ReadFile(dir / "report.txt"), kSavedRows);
    EXPECT_EQ(Dialog("fileexists"), nullptr) << "no question for a new file";
    struct stat info;
    ASSERT_EQ(stat((dir / "report.txt").c_str(), &info), 0);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
  });
}

TEST(LogTab, SaveAsOverExistingFile) {
  TempDir dir;
  WriteFile(dir / "server.log", ReadFile(kServerLog));
  WriteFile(dir / "old.txt", "old report\n");
  WriteFile(dir / "keep.txt", "keep me\n");
  RunManager(dir.Path(), [&](XtAppContext app) {
    VisitLogTab();
    Press(logtabsave);
    ChooseFile(Dialog("logsave"), dir / "keep.txt");
    ProcessPendingEvents(app);
    Widget question = Dialog("fileexists");
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(XtIsManaged(question));
    EXPECT_EQ(DialogTitle(question), "Warning");
    EXPECT_EQ(StringResource(question, XmNmessageString),
              "The file already exists. Do you \nwant to replace the existing file?");
    EXPECT_EQ(StringResource(question, XmNokLabelString), "Yes");
    EXPECT_EQ(StringResource(question, XmNcancelLabelString), "No");
    EXPECT_EQ(ReadFile(dir / "keep.txt"), "keep me\n") << "nothing is written before the answer";

    // "No" closes the question and leaves the file alone.
    XtCallCallbacks(question, XmNcancelCallback, nullptr);
    XtUnmanageChild(question);
    EXPECT_EQ(ReadFile(dir / "keep.txt"), "keep me\n");

    // While the question is open, a new target replaces the pending one.
    Press(logtabsave);
    ChooseFile(Dialog("logsave"), dir / "keep.txt");
    Press(logtabsave);
    ChooseFile(Dialog("logsave"), dir / "old.txt");
    EXPECT_EQ(Dialog("fileexists"), question) << "the question is made once";
    XtCallCallbacks(question, XmNokCallback, nullptr);
    EXPECT_EQ(ReadFile(dir / "old.txt"), kSavedRows);
    EXPECT_EQ(ReadFile(dir / "keep.txt"), "keep me\n");
  });
}

TEST(LogTab, SaveAsWithoutRecordsDoesNothing) {
  TempDir dir;
  WriteFile(dir / "server.log", "Start at     : Thu Dec 18 09:00:00 2025\n");
  RunManager(dir.Path(), [&](XtAppContext) {
    Press(logtabsave);
    EXPECT_EQ(Dialog("logsave"), nullptr) << "no records before the first reading";
    VisitLogTab();
    EXPECT_EQ(LabelText(logtabstartlab), "Server started at Dec 18 09:00:00 2025");
    EXPECT_TRUE(ListRows().empty());
    Press(logtabsave);
    EXPECT_EQ(Dialog("logsave"), nullptr) << "a reading without records";
    EXPECT_EQ(MessageDialogText(), "");
  });
}

TEST(LogTab, SaveThatFailsIsReported) {
  TempDir dir;
  WriteFile(dir / "server.log", ReadFile(kServerLog));
  RunManager(dir.Path(), [&](XtAppContext) {
    VisitLogTab();
    Press(logtabsave);
    ChooseFile(Dialog("logsave"), dir / "no-such-folder/report.txt");
    EXPECT_EQ(MessageDialogText(),
              "Cannot save the report to\n" + (dir / "no-such-folder/report.txt") + "\nNo such file or directory");
    XtUnmanageChild(Find("*msg"));
    // A write error: the device exists, so the question comes first.
    ChooseFile(Dialog("logsave"), "/dev/full");
    XtCallCallbacks(Dialog("fileexists"), XmNokCallback, nullptr);
    struct stat info;
    ASSERT_EQ(stat("/dev/full", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode)) << "a device is written to, never replaced";
    EXPECT_NE(MessageDialogText().find("Cannot save the report to\n/dev/full\n"), std::string::npos);
  });
}

// As an unprivileged user: the report file's own permission decides, not
// the folder's.
TEST(LogTab, SaveFollowsTheFilesOwnPermission) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to lay out files of two users (CI runs as root)";
  TempDir dir;
  WriteFile(dir / "server.log", ReadFile(kServerLog));
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const std::string locked = dir / "locked", open_dir = dir / "open";
  ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);  // root's: nobody may not create files here
  ASSERT_EQ(mkdir(open_dir.c_str(), 0755), 0);
  ASSERT_EQ(chown(open_dir.c_str(), 65534, 65534), 0);
  const std::string writable = locked + "/report.txt", read_only = open_dir + "/report.txt";
  WriteFile(writable, "old\n");
  ASSERT_EQ(chown(writable.c_str(), 65534, 65534), 0);
  WriteFile(read_only, "old\n");  // root's, 0644
  RunManager(dir.Path(), [&](XtAppContext) {
    VisitLogTab();
    ASSERT_EQ(setgroups(0, nullptr), 0);
    ASSERT_EQ(setgid(65534), 0);
    ASSERT_EQ(setuid(65534), 0);
    for (const std::string &path : {writable, read_only}) {
      Press(logtabsave);
      ChooseFile(Dialog("logsave"), path);
      XtCallCallbacks(Dialog("fileexists"), XmNokCallback, nullptr);
    }
    EXPECT_EQ(MessageDialogText(), "Cannot save the report to\n" + read_only + "\nPermission denied");
  });
  EXPECT_EQ(ReadFile(writable), kSavedRows);
  EXPECT_EQ(ReadFile(read_only), "old\n");
}

TEST(LogTab, RecordsAreReleased) {
  TempDir dir;
  WriteFile(dir / "server.log", ReadFile(kServerLog));
  RunManager(dir.Path(), [&](XtAppContext) {
    VisitLogTab();
    FreeLogList();
    FreeLogList();
    Press(logtabsave);
    EXPECT_EQ(Dialog("logsave"), nullptr) << "no records to save once released";
  });
}

// Runs the event loop until `done()` holds; false when ten seconds went by
// first.
bool LoopUntil(const std::function<bool()> &done) { return RunLoopUntil(done, std::chrono::seconds(10)); }

// The number of colours the shell window shows: 1 while it is only its
// background, as after an Expose that nobody handled.
int ShellColours() {
  Display *display = XtDisplay(toplevel);
  XWindowAttributes shell;
  XGetWindowAttributes(display, XtWindow(toplevel), &shell);
  XImage *image = XGetImage(display, XtWindow(toplevel), 0, 0, static_cast<unsigned>(shell.width),
                            static_cast<unsigned>(shell.height), AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  std::set<unsigned long> colours;
  for (int y = 0; y < shell.height; y += 3)
    for (int x = 0; x < shell.width; x += 3) colours.insert(XGetPixel(image, x, y));
  XDestroyImage(image);
  return static_cast<int>(colours.size());
}

// A click on `button` that comes through the X server, as the user's does
// (xdotool moves the pointer and clicks with the XTEST extension).
void ClickThroughServer(Widget button) {
  Position x = 0, y = 0;
  Dimension width = 0, height = 0;
  XtVaGetValues(button, XmNwidth, &width, XmNheight, &height, nullptr);
  XtTranslateCoords(button, static_cast<Position>(width / 2), static_cast<Position>(height / 2), &x, &y);
  XSync(XtDisplay(button), False);
  const std::string click = "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1";
  EXPECT_EQ(std::system(click.c_str()), 0) << click;
}

// How many of the process's descriptors are open on `path`.
int OpenOn(const std::string &path) {
  int count = 0;
  DIR *fds = opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  for (dirent *entry; (entry = readdir(fds)) != nullptr;) {
    char target[4096];
    const ssize_t size = readlink(("/proc/self/fd/" + std::string(entry->d_name)).c_str(), target, sizeof target - 1);
    if (size > 0 && std::string(target, static_cast<std::size_t>(size)) == path) ++count;
  }
  closedir(fds);
  return count;
}

// The pointer's image as the server shows it over the shell window.
std::vector<unsigned long> CursorOverWindow() {
  Display *display = XtDisplay(toplevel);
  XWarpPointer(display, None, XtWindow(toplevel), 0, 0, 0, 0, 20, 20);
  XSync(display, False);
  XFixesCursorImage *cursor = XFixesGetCursorImage(display);
  if (cursor == nullptr) return {};
  std::vector<unsigned long> pixels(cursor->pixels, cursor->pixels + std::size_t{cursor->width} * cursor->height);
  XFree(cursor);
  return pixels;
}

bool Busy() { return XtIsSensitive(logtabrefresh) != True; }

// The number of the process's threads: more than one while a log is read.
int Threads() {
  int count = 0;
  DIR *tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  while (const dirent *entry = readdir(tasks)) count += entry->d_name[0] != '.';
  closedir(tasks);
  return count;
}

// While a long log is read the window answers: it repaints what was
// uncovered, and a click on the other tab's button works (and ends the
// reading, leaving the report as it was).
TEST(LogTab, WindowAnswersWhileALongLogIsRead) {
  TempDir dir;
  EndlessLog endless(dir.Path(), ReadFile(KIV_TESTDATA_DIR "/log/crlf.log"));
  ASSERT_FALSE(endless.Path().empty()) << "no file system here takes a sparse file of 1 TiB";
  WriteFile(dir / "server.log", ReadFile(kServerLog));
  RunManager(dir.Path(), [&](XtAppContext app) {
    int event_base = 0, error_base = 0;
    ASSERT_TRUE(XFixesQueryExtension(XtDisplay(toplevel), &event_base, &error_base));
    VisitLogTab();
    ASSERT_EQ(ListRows(), kServerRows);
    ProcessPendingEvents(app);
    const std::vector<unsigned long> idle_cursor = CursorOverWindow();

    ChooseFileWithoutWaiting(endless.Path());
    ASSERT_TRUE(Busy()) << "the reading runs";
    EXPECT_FALSE(XtIsSensitive(logtabsave));
    EXPECT_NE(CursorOverWindow(), idle_cursor) << "a watch while the log is read";

    ASSERT_TRUE(LoopUntil([] { return Threads() > 1; })) << "the reading's threads did not start";

    Display *display = XtDisplay(toplevel);
    XUnmapWindow(display, XtWindow(toplevel));
    XMapWindow(display, XtWindow(toplevel));
    XSync(display, False);
    EXPECT_TRUE(LoopUntil([] { return ShellColours() > 3; })) << "the window was not repainted";
    EXPECT_TRUE(Busy() && Threads() > 1) << "repainted while the log is read";

    ClickThroughServer(Find("*ServerCtrl"));
    EXPECT_TRUE(LoopUntil([] { return XtIsManaged(framectrl); })) << "the tab button did not answer";
    EXPECT_TRUE(LoopUntil([&] { return OpenOn(endless.Path()) == 0; })) << "leaving the page ends its reading";
    WaitForLogTab();
    EXPECT_EQ(CursorOverWindow(), idle_cursor);
    EXPECT_EQ(ListRows(), kServerRows) << "the report as it was before the reading";
    EXPECT_EQ(LabelText(logtabstartlab), kServerStatus);
    Press(logtabsave);
    ChooseFile(Dialog("logsave"), dir / "report.txt");
    EXPECT_EQ(ReadFile(dir / "report.txt"), kSavedRows);
  });
}

// A second Refresh during a reading (here by choosing another log) ends
// the first, whose result is dropped; only one reading runs at a time.
TEST(LogTab, SecondRefreshCancelsTheReading) {
  TempDir dir;
  EndlessLog endless(dir.Path(), ReadFile(kServerLog) + ReadFile(KIV_TESTDATA_DIR "/log/crlf.log"));
  ASSERT_FALSE(endless.Path().empty()) << "no file system here takes a sparse file of 1 TiB";
  WriteFile(dir / "server.log", ReadFile(kServerLog));
  RunManager(dir.Path(), [&](XtAppContext app) {
    VisitLogTab();
    ASSERT_EQ(ListRows(), kServerRows);

    ChooseFileWithoutWaiting(endless.Path());
    ASSERT_TRUE(Busy());
    Press(logtabrefresh);  // as a program may, whatever the button's state
    Press(logtabrefresh);
    EXPECT_TRUE(LoopUntil([&] { return ListRows().empty(); })) << "the list is emptied for the reading";
    EXPECT_EQ(OpenOn(endless.Path()), 1) << "one reading runs, not several";
    EXPECT_EQ(LabelText(logtabstartlab), kServerStatus);

    ChooseFile(Dialog("load server"), dir / "server.log");
    EXPECT_TRUE(LoopUntil([&] { return OpenOn(endless.Path()) == 0; })) << "the cancelled reading still runs";
    ProcessPendingEvents(app);
    EXPECT_EQ(ListRows(), kServerRows) << "the reading of the endless log left no trace";
    EXPECT_EQ(LabelText(logtabstartlab), kServerStatus);
    EXPECT_FALSE(Busy());
  });
}

// OK and Cancel end the manager at once while a log is read (its threads
// stopped first), and OK still saves the settings.
TEST(LogTab, OkAndCancelEndWhileALogIsRead) {
  TempDir dir;
  EndlessLog endless(dir.Path(), "");
  ASSERT_FALSE(endless.Path().empty()) << "no file system here takes a sparse file of 1 TiB";
  for (const char *button : {"*okbtn", "*cancelbtn"}) {
    RunManager(dir.Path(), [&](XtAppContext) {
      VisitLogTab();
      ChooseFileWithoutWaiting(endless.Path());
      ASSERT_TRUE(Busy());
      Press(Find(button));  // ends the process
      ADD_FAILURE() << button << " did not end the manager";
    });
  }
  EXPECT_FALSE(ReadFile(dir / "kiv_lsrv.bin").empty()) << "OK saved the settings";
}

// A report listed in portions ends up as one whole, in order.
TEST(LogTab, LongReportIsListedWhole) {
  TempDir dir;
  std::string log = "Start at     : Thu Dec 18 09:00:00 2025\n";
  const int uses = 30000;
  for (int id = 1; id <= uses; ++id)
    log += "processing request\nclient u" + std::to_string(id % 97) + " on h" + std::to_string(id % 13) +
           " requesting [" + std::to_string(id) + "--" + std::to_string(1766048400 + id) +
           "]\n<app: CADpro> startup @ 1\nAuthorized\nwaiting for request\n";
  WriteFile(dir / "server.log", log);
  RunManager(dir.Path(), [&](XtAppContext) {
    VisitLogTab();
    const std::vector<std::string> rows = ListRows();
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(uses));
    EXPECT_EQ(rows.front(), "u1   h1   CADpro   09:00:01 12-18-2025");
    EXPECT_EQ(rows.back(), "u27   h9   CADpro   17:20:00 12-18-2025");
    Press(logtabsave);
    ChooseFile(Dialog("logsave"), dir / "report.txt");
    std::string listed;
    for (const std::string &row : rows) listed += row + "\n";
    EXPECT_EQ(ReadFile(dir / "report.txt"), listed);
  });
}

}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
