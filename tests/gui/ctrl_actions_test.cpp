// The Server Control page's actions driven through their real callbacks:
// Start and Stop of our own kiv_lsrv, Query, the four pickers and the file
// viewer.
// GoogleTest comes before the X headers, whose macros clash with it.
#include <gtest/gtest.h>

#include <X11/IntrinsicP.h>
#include <Xm/FileSB.h>
#include <Xm/PushB.h>
#include <Xm/Text.h>
#include <Xm/Xm.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

#include "gui_harness.h"
#include "message_box.h"
#include "srvmgr.h"
#include "xm_util.h"

namespace {

// Checks the manager from outside as well as inside: processes are read from /proc and compared
// with what labels, fields and dialogs show. Each test prepares a directory, then hands a lambda
// to RunManager, which runs it in a forked child. Widget globals such as ctrlstartbtn are
// therefore used inside that lambda, and variables changed there keep their old values in the
// parent. Helpers find a server by its working directory, so the directory must exist as long as a
// server may run in it. main adds an outer process that collects ended servers.
const std::string kBinDir = KIV_BIN_DIR;
const char kLicense[] = "FEATURE CADpro 5\nFEATURE MeshGen 2\n";

bool IsSensitive(Widget w) { return XtIsSensitive(w) == True; }

// readlink adds no terminator, so the length comes from its result. A link that cannot be read
// gives "", which equals no directory or socket name, so a process that vanishes meanwhile simply
// does not match.
std::string Link(const std::string &path) {
  char target[4096];
  ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
  return n < 0 ? std::string() : std::string(target, n);
}

// Processes named kiv_lsrv whose working directory is `dir`: ours, even
// when other servers run on the machine.
std::vector<pid_t> ServersIn(const std::string &dir) {
  std::vector<pid_t> found;
  DIR *proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent *entry = readdir(proc)) {
    // atoi gives 0 for names such as "self" or ".", which the next line skips; process directories
    // have numeric names.
    const pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    const std::string base = "/proc/" + std::to_string(pid);
    // A process may end between readdir and this read; ReadFile then returns "" and the comparison
    // drops it. The kernel ends the name with a newline.
    std::string comm = ReadFile(base + "/comm");
    if (comm != "kiv_lsrv\n") continue;
    // The state letter follows the name in parentheses, so ") Z " marks a server that has ended
    // but is not yet collected. It counts as gone.
    if (ReadFile(base + "/stat").find(") Z ") != std::string::npos) continue;
    // The kernel reports the resolved absolute directory, so `dir` must be written the same way,
    // without symbolic links or a final slash.
    if (Link(base + "/cwd") == dir) found.push_back(pid);
  }
  closedir(proc);
  return found;
}

// Looks up to 100 times with 50 ms between, about five seconds in all, because a signalled server
// needs a moment to end.
bool WaitUntilNoServerIn(const std::string &dir) {
  for (int i = 0; i < 100; ++i) {
    if (ServersIn(dir).empty()) return true;
    usleep(50000);
  }
  return false;
}

// The kernel ends each argument with a zero byte: "./kiv_lsrv\0kiv.lic\0" gives two strings. Empty
// arguments are kept, and an unreadable file gives an empty list.
std::vector<std::string> CommandLine(pid_t pid) {
  const std::string raw = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t end; (end = raw.find('\0', start)) != std::string::npos; start = end + 1)
    args.push_back(raw.substr(start, end - start));
  return args;
}

// Searches for the last parenthesis because the program name may contain one itself. In ") S 123"
// the offset 4 skips the parenthesis, a space, the state and another space, so atoi starts at 123.
// The process must still exist.
pid_t ParentOf(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close_paren = stat.rfind(')');
  return std::atoi(stat.c_str() + close_paren + 4);  // ") S PPID"
}

// ASSERT_EQ needs a function that returns void and leaves just this one: after a failed copy the
// test is marked as failed, but the caller goes on. The quotes keep a path with spaces in one
// piece.
void Install(const std::string &program, const std::string &dir) {
  ASSERT_EQ(std::system(("cp '" + kBinDir + "/" + program + "' '" + dir + "/'").c_str()), 0);
}

// WriteFile has closed the file when it returns, which matters because Linux refuses to run a file
// that is still open for writing.
void MakeScript(const std::string &path, const std::string &body) {
  WriteFile(path, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
}

// A program directory holding our server, its stop tool, the query tool
// and a license file, as an installation has them; every server still
// running in it is killed at the end, also after a failure.
class Installation {
 public:
  Installation() {
    for (const char *program : {"kiv_lsrv", "kiv_stop", "kiv_query"}) Install(program, dir_.Path());
    WriteFile(dir_ / "kiv.lic", kLicense);
  }
  // Runs before dir_ is destroyed, while the working directories still match; after removal /proc
  // would mark them as deleted and ServersIn would find none. Waiting keeps a dying server from
  // writing into the directory during its removal. The manager's child leaves by _exit, so for an
  // object made before the fork this runs in the parent alone.
  ~Installation() {
    for (pid_t pid : ServersIn(dir_.Path())) kill(pid, SIGKILL);
    WaitUntilNoServerIn(dir_.Path());
  }
  const TempDir &Dir() const { return dir_; }

 private:
  TempDir dir_;
};

// An inherited descriptor refers to the same socket and so shows the same inode number. Comparing
// "socket:[inode]" links thus finds our X connection under whatever descriptor number the other
// process holds it.
bool SocketOfX(pid_t pid, Display *display) {
  struct stat x_socket;
  if (fstat(ConnectionNumber(display), &x_socket) != 0) return false;
  const std::string wanted = "socket:[" + std::to_string(x_socket.st_ino) + "]";
  const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR *fds = opendir(fd_dir.c_str());
  bool found = false;
  while (dirent *entry = fds ? readdir(fds) : nullptr)
    if (Link(fd_dir + "/" + entry->d_name) == wanted) found = true;
  if (fds) closedir(fds);
  return found;
}

TEST(StartStop, StartRunsTheServerDetachedAndStopEndsIt) {
  Installation inst;
  const std::string dir = inst.Dir().Path();
  RunManager(dir, [&](XtAppContext) {
    ASSERT_TRUE(IsSensitive(ctrlstartbtn));
    Press(ctrlstartbtn);
    // The press returns after the one-second pause and the refresh.
    EXPECT_EQ(LabelText(ctrlstatuslab), "Current status : Server is running");
    EXPECT_FALSE(IsSensitive(ctrlstartbtn));
    EXPECT_TRUE(IsSensitive(ctrlstopbtn));

    const std::vector<pid_t> servers = ServersIn(dir);
    ASSERT_EQ(servers.size(), 1u);
    const pid_t server = servers[0];
    // Inside the server's directory both paths are relative; the log did
    // not exist before.
    EXPECT_EQ(CommandLine(server), (std::vector<std::string>{"./kiv_lsrv", "kiv.lic", "server.log"}));
    // A parent and a session other than the manager's show that the server is no plain child: a
    // hangup of the manager's terminal session does not reach it.
    EXPECT_NE(ParentOf(server), getpid());
    EXPECT_NE(getsid(server), getsid(0));
    // With the three standard descriptors on /dev/null the server holds no terminal or pipe of
    // whoever started the manager.
    for (int fd = 0; fd <= 2; ++fd)
      EXPECT_EQ(Link("/proc/" + std::to_string(server) + "/fd/" + std::to_string(fd)), "/dev/null");
    // A server that inherited this socket would keep the connection open after the manager has
    // gone.
    EXPECT_FALSE(SocketOfX(server, XtDisplay(toplevel))) << "the server holds the X connection";

    Press(ctrlstopbtn);
    EXPECT_TRUE(WaitUntilNoServerIn(dir));
    EXPECT_EQ(LabelText(ctrlstatuslab), "Current status : Server is stopped");
    EXPECT_TRUE(IsSensitive(ctrlstartbtn));
    EXPECT_FALSE(IsSensitive(ctrlstopbtn));
    // The server wrote its log where it was told.
    EXPECT_NE(ReadFile(inst.Dir() / "server.log"), "");
  });
}

// The server still runs in its own directory, so ServersIn(dir) finds it and the program stays
// "./kiv_lsrv". The license and log lie in another directory and must arrive as full paths.
TEST(StartStop, PathsOutsideTheServersDirectoryStayAbsolute) {
  Installation inst;
  const std::string dir = inst.Dir().Path();
  TempDir elsewhere;
  WriteFile(elsewhere / "other.lic", kLicense);
  RunManager(dir, [&](XtAppContext) {
    SetFieldText(ctrllictext, elsewhere / "other.lic");
    SetFieldText(ctrllogtext, elsewhere / "logs.log");
    Press(ctrlstartbtn);
    const std::vector<pid_t> servers = ServersIn(dir);
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(CommandLine(servers[0]),
              (std::vector<std::string>{"./kiv_lsrv", elsewhere / "other.lic", elsewhere / "logs.log"}));
    Press(ctrlstopbtn);
    EXPECT_TRUE(WaitUntilNoServerIn(dir));
  });
}

// The launch itself succeeds, so no message is expected; the server then gives up on the license
// text by itself. The status must come from the refresh after the pause, not from the fact that
// something was started.
TEST(StartStop, ServerThatEndsAtOnceShowsStopped) {
  Installation inst;
  WriteFile(inst.Dir() / "kiv.lic", "this is no license file\n");
  RunManager(inst.Dir().Path(), [&](XtAppContext) {
    Press(ctrlstartbtn);
    EXPECT_EQ(LabelText(ctrlstatuslab), "Current status : Server is stopped");
    EXPECT_TRUE(IsSensitive(ctrlstartbtn));
    EXPECT_FALSE(IsSensitive(ctrlstopbtn));
    EXPECT_EQ(MessageDialogText(), "");
  });
}

// `button` is the address of a widget global, not its value: the table is filled in before
// RunManager has created the widgets, and the pointer is followed later inside the child.
struct MessageCase {
  const char *what;
  Widget *button;
  std::string server, query, license, log;
  std::string message;
};

TEST(Messages, EveryRefusedRequestSaysWhy) {
  Installation inst;
  const TempDir &d = inst.Dir();
  TempDir bare;  // a server without kiv_stop beside it
  Install("kiv_lsrv", bare.Path());
  const std::string heading = "Please check following file(s):";
  const std::string server = d / "kiv_lsrv", query = d / "kiv_query", license = d / "kiv.lic";
  // Start and Query list everything that is missing under one heading, while Stop names a single
  // path and looks at the license first: with both wrong, it reports no.lic. In the expected texts
  // "/" binds tighter than "+", so d / "nothing" becomes a path before the text is joined to it.
  const MessageCase cases[] = {
      {"start, missing server", &ctrlstartbtn, d / "nothing", query, license, d / "server.log",
       heading + "\nlicense server application"},
      {"start, missing license", &ctrlstartbtn, server, query, d / "no.lic", d / "server.log",
       heading + "\nlicense file"},
      {"start, empty log path", &ctrlstartbtn, server, query, license, "", heading + "\nserver log file"},
      {"start, license and log", &ctrlstartbtn, server, query, "", "", heading + "\nlicense file\nserver log file"},
      {"start, all three", &ctrlstartbtn, "", query, "", "",
       heading + "\nlicense server application\nlicense file\nserver log file"},
      {"stop, missing server", &ctrlstopbtn, d / "nothing", query, license, "",
       "Cannot find executable file\n" + d / "nothing"},
      {"stop, missing license", &ctrlstopbtn, server, query, d / "no.lic", "",
       "Cannot find license file\n" + d / "no.lic"},
      {"stop, both wrong", &ctrlstopbtn, d / "nothing", query, d / "no.lic", "",
       "Cannot find license file\n" + d / "no.lic"},
      {"stop, no kiv_stop", &ctrlstopbtn, bare / "kiv_lsrv", query, license, "",
       "Cannot find executable file\n" + bare / "kiv_stop"},
      {"query, missing tool", &ctrlquerybtn, server, d / "no_query", license, "",
       heading + "\nlicense query application"},
      {"query, missing license", &ctrlquerybtn, server, query, d / "no.lic", "", heading + "\nlicense file"},
      {"query, both missing", &ctrlquerybtn, server, "", "", "", heading + "\nlicense query application\nlicense file"},
  };
  RunManager(d.Path(), [&](XtAppContext) {
    for (const MessageCase &c : cases) {
      SetFieldText(ctrlservertext, c.server);
      SetFieldText(ctrlquerytext, c.query);
      SetFieldText(ctrllictext, c.license);
      SetFieldText(ctrllogtext, c.log);
      // Puts a known text into the dialog, so that a press which reports nothing leaves "-" and
      // fails, instead of passing on the message of the row before.
      MessageBox("-");
      // Pressed whatever its sensitivity: the checks come before any launch.
      Press(*c.button);
      EXPECT_EQ(MessageDialogText(), c.message) << c.what;
      EXPECT_TRUE(ServersIn(d.Path()).empty()) << c.what;
    }
  });
}

TEST(Query, ShowsTheWholeReportOfOurQueryTool) {
  Installation inst;
  RunManager(inst.Dir().Path(), [&](XtAppContext) {
    // Read before the press and compared afterwards, so the test holds whatever status the
    // machine's process list gave at start-up.
    const std::string status = LabelText(ctrlstatuslab);
    Press(ctrlquerybtn);
    const std::string report = MessageDialogText();
    // rfind with position 0 tests for a prefix. The newline belongs to the name given to "/", so
    // the path must end its line.
    EXPECT_EQ(report.rfind("License file : " + inst.Dir() / "kiv.lic\n", 0), 0u) << report;
    EXPECT_NE(report.find("Server       : not running"), std::string::npos) << report;
    EXPECT_EQ(LabelText(ctrlstatuslab), status) << "the query leaves the status alone";
  });
}

TEST(Query, ShowsBothStreamsAndEmptyOutput) {
  TempDir dir;
  // Empty is enough here: the scripts below do not read the license.
  WriteFile(dir / "kiv.lic", "");
  // Each `body` becomes the query tool and `shown` is the exact dialog text. The second row needs
  // both streams merged in the order of writing: one, two, three. In the last row the doubled
  // backslash leaves \000 for printf, which writes a, a zero byte and b; the dialog is to show
  // "ab".
  struct Case {
    const char *body, *shown;
  } const cases[] = {
      {"echo 'on stderr only' >&2\n", "on stderr only\n"},
      {"echo one; echo two >&2; echo three\n", "one\ntwo\nthree\n"},
      {"exit 0\n", ""},
      {"printf 'a\\000b'\n", "ab"},  // a zero byte hides nothing after it
  };
  RunManager(dir.Path(), [&](XtAppContext) {
    for (const Case &c : cases) {
      MakeScript(dir / "kiv_query", c.body);
      // Makes the row with no output a real check: the text has to change from "-" to "".
      MessageBox("-");
      Press(ctrlquerybtn);
      EXPECT_EQ(MessageDialogText(), c.shown) << c.body;
      // MessageDialogText also returns "" when there is no dialog, so this checks separately that
      // one is up.
      EXPECT_TRUE(XtIsManaged(XtNameToWidget(toplevel, "*msg")));
    }
  });
}

TEST(Query, LicensePathReachesTheToolAsOneArgument) {
  TempDir dir;
  // Prints the argument count and the first argument. "my license.lic" split at its space would
  // give a count of 2 instead of 1.
  MakeScript(dir / "kiv_query", "echo \"$#|$1\"\n");
  // The second name would create a file called pwned if a shell took it as command text.
  const std::string names[] = {"my license.lic", "x; touch pwned"};
  RunManager(dir.Path(), [&](XtAppContext) {
    // Changes the directory of the manager's child process alone; the parent and later tests keep
    // theirs.
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);  // where an injected command would act
    for (const std::string &name : names) {
      WriteFile(dir / name, "");
      SetFieldText(ctrllictext, dir / name);
      Press(ctrlquerybtn);
      EXPECT_EQ(MessageDialogText(), "1|" + dir / name + "\n");
    }
    // A result other than 0 means that the file does not exist.
    EXPECT_NE(access((dir / "pwned").c_str(), F_OK), 0);
  });
}

// Presses "Refresh" and sees the status line rewritten (by whatever the
// machine's process list says).
void ExpectRefreshWorks() {
  // The placeholder proves that the text checked below was written by this press.
  SetLabelText(ctrlstatuslab, "-");
  Press(ctrlrefreshbtn);
  EXPECT_EQ(LabelText(ctrlstatuslab).rfind("Current status : Server is ", 0), 0u);
}

// The popup shells of the application shell, dialogs and viewers alike.
std::vector<Widget> Popups() {
  // The list and its count are private core fields, which is why IntrinsicP.h is included. The
  // returned vector is a copy, so it stays usable when the toolkit moves its own list to add a
  // popup.
  return std::vector<Widget>(toplevel->core.popup_list, toplevel->core.popup_list + toplevel->core.num_popups);
}

// Presses `button` and returns the one dialog shell it created, if any.
Widget PressForNewPopup(Widget button) {
  // Must be taken before the press, as the new shell is found by comparing the two lists.
  const std::vector<Widget> before = Popups();
  Press(button);
  const std::set<Widget> old(before.begin(), before.end());
  Widget made = nullptr;
  // Xt destroys widgets in two phases, and a shell may still be listed after the first; such
  // shells are passed over. Should several be new, the last one is returned.
  for (Widget shell : Popups())
    if (!old.count(shell) && !shell->core.being_destroyed) made = shell;
  return made;
}

// Follows the form attachment: the widget that the right edge of `w` is attached to, or null if
// there is none. The tests reach the unnamed buttons this way, so they depend on the layout of the
// row.
Widget RightNeighbour(Widget w) {
  Widget right = nullptr;
  XtVaGetValues(w, XmNrightWidget, &right, nullptr);
  return right;
}

// Motif hands out a copy of a compound string, which the caller has to free. `resource` must be of
// that type, since XtVaGetValues writes through an untyped pointer.
std::string XmResourceText(Widget w, const char *resource) {
  XmString s = nullptr;
  XtVaGetValues(w, resource, &s, nullptr);
  std::string text = XmStringToText(s);
  XmStringFree(s);
  return text;
}

// Presses one of a picker's own buttons as a click does.
void PressPickerButton(Widget picker, unsigned char which) {
  // Motif's own handlers sit on these buttons and expect a callback structure, so the null call
  // data of Press will not do. The braces clear the members not set below, including the event
  // pointer.
  XmPushButtonCallbackStruct click{};
  click.reason = XmCR_ACTIVATE;
  click.click_count = 1;
  XtCallCallbacks(XmFileSelectionBoxGetChild(picker, which), XmNactivateCallback, &click);
}

// Types `path` into the picker's selection field and presses its OK.
void ChooseInPicker(Widget picker, const std::string &path) {
  // The OK button takes its path from this text field, so the text must be set first. The cast
  // merely suits an interface without const; the string is not changed.
  XmTextSetString(XmFileSelectionBoxGetChild(picker, XmDIALOG_TEXT), const_cast<char *>(path.c_str()));
  PressPickerButton(picker, XmDIALOG_OK_BUTTON);
}

TEST(Pickers, EachFieldHasItsOwnKeptModelessDialog) {
  TempDir dir;
  // `field` points to a widget global for the same reason as MessageCase::button: the widgets do
  // not exist yet when the table is built.
  struct Case {
    Widget *field;
    const char *title, *pattern;
  } const cases[] = {
      {&ctrlservertext, "Locate license server", "kiv_lsrv"},
      {&ctrlquerytext, "Locate query application", "kiv_query"},
      {&ctrllictext, "Locate license file", "*.lic"},
      {&ctrllogtext, "Locate server log file", "*.log"},
  };
  RunManager(dir.Path(), [&](XtAppContext app) {
    std::set<Widget> pickers;
    for (const Case &c : cases) {
      Widget button = RightNeighbour(*c.field);
      ASSERT_NE(button, nullptr) << c.title;
      Widget shell = PressForNewPopup(button);
      ASSERT_NE(shell, nullptr) << c.title;
      // The four pickers share this name, so the search starts at the new shell rather than at the
      // application shell.
      Widget picker = XtNameToWidget(shell, "load server");
      ASSERT_NE(picker, nullptr) << c.title;
      ProcessPendingEvents(app);
      pickers.insert(picker);
      EXPECT_TRUE(XtIsManaged(picker));
      EXPECT_EQ(XmResourceText(picker, XmNdialogTitle), c.title);
      EXPECT_EQ(XmResourceText(picker, XmNpattern), c.pattern);
      EXPECT_FALSE(XtIsManaged(XmFileSelectionBoxGetChild(picker, XmDIALOG_HELP_BUTTON)));
      unsigned char style = 0;
      XtVaGetValues(picker, XmNdialogStyle, &style, nullptr);
      EXPECT_EQ(style, XmDIALOG_MODELESS);
      EXPECT_EQ(shell->core.parent, toplevel);

      // OK puts the chosen path into the field, whether or not it exists.
      const std::string chosen = dir / ("a long directory name/" + std::string(c.pattern) + "x");
      ChooseInPicker(picker, chosen);
      EXPECT_EQ(FieldText(*c.field), chosen);
      EXPECT_FALSE(XtIsManaged(picker)) << "OK closes the dialog";

      // Cancel closes it and changes nothing.
      Press(button);
      PressPickerButton(picker, XmDIALOG_CANCEL_BUTTON);
      EXPECT_EQ(FieldText(*c.field), chosen);
      EXPECT_FALSE(XtIsManaged(picker));

      // The next press shows the same dialog with the filter as left.
      XmString left_pattern = XmStringCreateLocalized(const_cast<char *>("*.kept"));
      XtVaSetValues(picker, XmNpattern, left_pattern, nullptr);
      // The widget took its own copy, so ours can be freed at once.
      XmStringFree(left_pattern);
      // Null means that the press made no new shell, so the dialog on screen is the old one.
      EXPECT_EQ(PressForNewPopup(button), nullptr) << c.title;
      EXPECT_TRUE(XtIsManaged(picker));
      EXPECT_EQ(XmResourceText(picker, XmNpattern), "*.kept");
      // The main window stays usable while the picker is open.
      ExpectRefreshWorks();
    }
    // The pickers stay alive through the loop, so no address can be used twice and four entries
    // mean four separate dialogs.
    EXPECT_EQ(pickers.size(), 4u);
  });
}

TEST(Pickers, LongPathIsShownByItsEnd) {
  TempDir dir;
  RunManager(dir.Path(), [&](XtAppContext app) {
    Widget shell = PressForNewPopup(RightNeighbour(ctrllictext));
    ASSERT_NE(shell, nullptr);
    // 1 + 2000 + 8 = 2009 characters, far wider than the field, so its start and its end cannot
    // both be in view.
    const std::string chosen = "/" + std::string(2000, 'd') + "/kiv.lic";
    ChooseInPicker(XtNameToWidget(shell, "load server"), chosen);
    ProcessPendingEvents(app);
    EXPECT_EQ(FieldText(ctrllictext), chosen);
    Position x = 0, y = 0;
    // XmTextPosToXY returns False for a position that is not displayed at present; asking for the
    // last one tells whether the field has scrolled to the end.
    EXPECT_TRUE(XmTextPosToXY(ctrllictext, XmTextGetLastPosition(ctrllictext), &x, &y))
        << "the end of the path is not in view";
  });
}

TEST(Pickers, ChoiceWithoutItsRecordChangesNothing) {
  TempDir dir;
  RunManager(dir.Path(), [&](XtAppContext) {
    const std::string before = FieldText(ctrllictext);
    XmFileSelectionBoxCallbackStruct choice{};
    choice.value = XmStringCreateLocalized(const_cast<char *>("/elsewhere.lic"));
    // Called directly because a click in a picker supplies both pointers. The first call lacks the
    // choice, the second the field to fill; both must return without touching either.
    SetFileCB(nullptr, &ctrllictext, nullptr);
    SetFileCB(nullptr, nullptr, &choice);
    XmStringFree(choice.value);
    EXPECT_EQ(FieldText(ctrllictext), before);
  });
}

// Runs `action` with standard error sent to a file; returns what it wrote.
template <typename Action>
std::string CaptureStderr(const TempDir &dir, Action action) {
  // Sends text buffered earlier to the real standard error, so that it does not end up in the
  // file.
  std::fflush(stderr);
  // Works on the descriptor, not on the stdio stream, so direct writes and those of child
  // processes are caught too. `action` has to return normally, or descriptor 2 stays redirected.
  const int saved = dup(2);
  // O_TRUNC lets several captures in turn use one directory: each returns its own text alone.
  const int file = open((dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(file, 2);
  close(file);
  action();
  // Must come before descriptor 2 is restored, or buffered text would miss the file.
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  return ReadFile(dir / "stderr.txt");
}

// The first neighbour of a field is its picker button, the second its view button.
Widget ViewButtonOf(Widget field) { return RightNeighbour(RightNeighbour(field)); }

// Motif names the scrolled window around a text widget after it with "SW" added, hence text_wSW
// above text_w. The result is null if a part of the path is missing.
Widget ViewerText(Widget viewer) { return XtNameToWidget(viewer, "form1.text_wSW.text_w"); }

TEST(Viewer, ShowsTheFileReadOnly) {
  TempDir dir;
  RunManager(dir.Path(), [&](XtAppContext app) {
    WriteFile(dir / "kiv.lic", "FEATURE CADpro 5\nFEATURE MeshGen 2\n");
    Widget viewer = PressForNewPopup(ViewButtonOf(ctrllictext));
    ASSERT_NE(viewer, nullptr);
    ProcessPendingEvents(app);
    EXPECT_STREQ(XtName(viewer), "View File");
    // Unlike a compound string, this points to the shell's own storage and must not be freed.
    char *title = nullptr;
    XtVaGetValues(viewer, XmNtitle, &title, nullptr);
    EXPECT_STREQ(title, "View File");
    // XmDESTROY makes closing through the window manager destroy the shell instead of just hiding
    // it.
    unsigned char delete_response = 0;
    XtVaGetValues(viewer, XmNdeleteResponse, &delete_response, nullptr);
    EXPECT_EQ(delete_response, XmDESTROY);

    Widget text = ViewerText(viewer);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(FieldText(text), "FEATURE CADpro 5\nFEATURE MeshGen 2\n");
    // The types must match the resources exactly, as values are stored through bare pointers. The
    // starting values differ from the expected ones, so a resource that is not filled in fails the
    // test.
    short rows = 0, columns = 0;
    Boolean editable = True, cursor = True;
    int mode = -1;
    XtVaGetValues(text, XmNrows, &rows, XmNcolumns, &columns, XmNeditable, &editable, XmNcursorPositionVisible, &cursor,
                  XmNeditMode, &mode, nullptr);
    EXPECT_EQ(rows, 20);
    EXPECT_EQ(columns, 80);
    EXPECT_FALSE(editable);
    EXPECT_FALSE(cursor);
    EXPECT_EQ(mode, XmMULTI_LINE_EDIT);

    Widget close = XtNameToWidget(viewer, "form1.viewclose");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(LabelText(close), "Close");
    unsigned char left = 0, right = 0, bottom = 0;
    int left_offset = 0, right_offset = 0, bottom_offset = 0;
    XtVaGetValues(close, XmNleftAttachment, &left, XmNrightAttachment, &right, XmNbottomAttachment, &bottom,
                  XmNleftOffset, &left_offset, XmNrightOffset, &right_offset, XmNbottomOffset, &bottom_offset, nullptr);
    EXPECT_EQ(left, XmATTACH_FORM);
    EXPECT_EQ(right, XmATTACH_FORM);
    EXPECT_EQ(bottom, XmATTACH_FORM);
    EXPECT_EQ(left_offset, 4);
    EXPECT_EQ(right_offset, 4);
    EXPECT_EQ(bottom_offset, 6);
    Dimension close_width = 0, form_width = 0;
    XtVaGetValues(close, XmNwidth, &close_width, nullptr);
    XtVaGetValues(XtParent(close), XmNwidth, &form_width, nullptr);
    // The offsets of 4 on the left and 4 on the right leave the button the form's width less 8.
    EXPECT_EQ(close_width, form_width - 8);

    // The main window stays usable while a viewer is open.
    ExpectRefreshWorks();
  });
}

TEST(Viewer, CloseDestroysTheViewer) {
  TempDir dir;
  RunManager(dir.Path(), [&](XtAppContext app) {
    WriteFile(dir / "server.log", "a log line\n");
    Widget viewer = PressForNewPopup(ViewButtonOf(ctrllogtext));
    ASSERT_NE(viewer, nullptr);
    ProcessPendingEvents(app);
    bool destroyed = false;
    // The flag is a local variable of this lambda; it outlives the callback because the viewer is
    // destroyed before the lambda ends.
    XtAddCallback(
        viewer, XmNdestroyCallback, [](Widget, XtPointer flag, XtPointer) { *static_cast<bool *>(flag) = true; },
        &destroyed);
    Press(XtNameToWidget(viewer, "form1.viewclose"));
    ProcessPendingEvents(app);
    EXPECT_TRUE(destroyed);
    // Nothing else was opened in this fresh process, so no popup shell at all may be left.
    EXPECT_TRUE(Popups().empty());
  });
}

// Viewers are made anew for each press, unlike the pickers, which are kept and shown again.
TEST(Viewer, TwoPressesGiveTwoViewers) {
  TempDir dir;
  RunManager(dir.Path(), [&](XtAppContext) {
    WriteFile(dir / "kiv.lic", "x\n");
    Widget first = PressForNewPopup(ViewButtonOf(ctrllictext));
    Widget second = PressForNewPopup(ViewButtonOf(ctrllictext));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(FieldText(ViewerText(second)), "x\n");
  });
}

TEST(Viewer, EmptyFileWarnsAndOpensAnEmptyViewer) {
  TempDir dir;
  // Keeps stderr.txt out of the directory that the manager works with.
  TempDir capture;
  RunManager(dir.Path(), [&](XtAppContext) {
    WriteFile(dir / "kiv.lic", "");
    Widget viewer = nullptr;
    // CaptureStderr returns just the text, so the new shell is passed out through the captured
    // variable.
    const std::string written = CaptureStderr(capture, [&] { viewer = PressForNewPopup(ViewButtonOf(ctrllictext)); });
    // An exact comparison: another toolkit warning during the press would fail the test as well.
    EXPECT_EQ(written, "Warning: may not have read entire file!\n");
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(FieldText(ViewerText(viewer)), "");
  });
}

TEST(Viewer, FileWithAZeroByteIsShownUpToIt) {
  TempDir dir;
  RunManager(dir.Path(), [&](XtAppContext) {
    // The length is needed because a plain literal would end at the zero byte: 6 + 1 + 5 = 12. The
    // viewer stops there, while the query dialog leaves the byte out and goes on.
    WriteFile(dir / "server.log", std::string("before\0after", 12));
    Widget viewer = PressForNewPopup(ViewButtonOf(ctrllogtext));
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(FieldText(ViewerText(viewer)), "before");
  });
}

TEST(Viewer, PathsThatAreNoFileCannotBeOpened) {
  TempDir dir;
  TempDir capture;
  RunManager(dir.Path(), [&](XtAppContext) {
    // A directory is tried as well as a missing and an empty path, because Linux lets a directory
    // be opened for reading, so a successful open alone does not prove a file.
    for (const std::string &path : {dir.Path(), dir / "missing.log", std::string()}) {
      SetFieldText(ctrllogtext, path);
      MessageBox("-");
      Widget viewer = nullptr;
      const std::string written = CaptureStderr(capture, [&] { viewer = PressForNewPopup(ViewButtonOf(ctrllogtext)); });
      EXPECT_EQ(MessageDialogText(), "Failed to open file") << path;
      EXPECT_EQ(viewer, nullptr) << path;
      EXPECT_EQ(written, "") << path;
    }
  });
}

}  // namespace

// The tests run in a child of a process that collects every orphan as soon
// as it ends, as init does on a usual system. Some container inits collect
// them a second late, and "ps -ae" lists such an ended server by its name,
// so a server that ended at once would still read as running.
int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Orphaned descendants now get this process as their parent instead of init. It must be in force
  // before the tests start a server.
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    std::perror("prctl(PR_SET_CHILD_SUBREAPER)");
    return 1;
  }
  // Text still buffered at the fork would be printed by both processes.
  std::fflush(nullptr);
  const pid_t tests = fork();
  if (tests < 0) {
    std::perror("fork");
    return 1;
  }
  if (tests == 0) return RUN_ALL_TESTS();
  int status = 0;
  pid_t ended;
  // wait returns for any child, so collected orphans just continue the loop. When it ends,
  // `status` belongs to the test process, as that was the last one collected. An interrupted wait
  // is repeated; another error gives up.
  while ((ended = wait(&status)) != tests)
    if (ended < 0 && errno != EINTR) return 1;
  // A test process killed by a signal has no exit code and counts as failed.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
