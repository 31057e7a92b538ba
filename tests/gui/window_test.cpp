// The manager's window as a user meets it: start-up paths, geometry and
// status, the two tabs, and the message box.
// GoogleTest comes before the X headers, whose macros clash with it.
#include <gtest/gtest.h>

#include <X11/Xft/Xft.h>
#include <Xm/Label.h>
#include <Xm/MessageB.h>
#include <Xm/Xm.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "gui_harness.h"
#include "message_box.h"
#include "srvmgr.h"
#include "xm_util.h"

namespace {

// XtIsSensitive counts the ancestors too, so a button inside a greyed-out parent also comes back
// as insensitive.
bool IsSensitive(Widget w) { return XtIsSensitive(w) == True; }

// The value as its four raw bytes in this machine's byte order, as the settings file holds it. The
// string gets an explicit length because most values contain zero bytes: 800 is 0x320, so two of
// its four bytes are zero.
std::string IntBytes(std::int32_t v) {
  char raw[4];
  std::memcpy(raw, &v, 4);
  return std::string(raw, 4);
}

// A path is stored as its byte count followed by the bytes, with no terminator. "/opt/lm/q"
// becomes 4 + 9 = 13 bytes, and an empty path is just a count of zero.
std::string PathRecord(const std::string &path) { return IntBytes(static_cast<std::int32_t>(path.size())) + path; }

// Our license server, running from `dir` with a license of its own until
// the test ends.
class RunningServer {
 public:
  // Returns once the server has written its start line, or after about five seconds. A manager
  // started next therefore finds a server that is already up.
  explicit RunningServer(const TempDir &dir) {
    WriteFile(dir / "kiv.lic", "FEATURE CADpro 2\n");
    const std::string program = std::string(KIV_BIN_DIR) + "/kiv_lsrv";
    const std::string license = dir / "kiv.lic", log = dir / "server.log";
    // The strings are built before the fork, so the child has nothing left to do but exec.
    pid_ = fork();
    if (pid_ == 0) {
      execl(program.c_str(), program.c_str(), license.c_str(), log.c_str(), static_cast<char *>(nullptr));
      // Reached only when execl fails. _exit skips the exit handlers and buffered output that the
      // child inherited from the test process.
      _exit(127);
    }
    // Running once its start line is in the log.
    for (int i = 0; i < 250 && ReadFile(log).find("Start at") == std::string::npos; ++i) usleep(20000);
    // The loop above makes at most 250 waits of 20 ms, 5 seconds in all, and ends the same way on
    // success and on timeout. This check tells the two apart.
    EXPECT_NE(ReadFile(log).find("Start at"), std::string::npos) << "the server did not start";
  }
  // Waiting after the signal reaps the child. Without it the dead server would stay in the process
  // list as a zombie, and a test that looks for "stopped" straight afterwards could not rely on
  // the answer.
  ~RunningServer() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

TEST(Window, DefaultsAndStatusWithoutServer) {
  TempDir dir;
  RunManager(dir.Path(), [&](XtAppContext) {
    // The directory holds no settings file, so each of the four fields falls back to a fixed name
    // in that directory.
    EXPECT_EQ(FieldText(ctrlservertext), dir / "kiv_lsrv");
    EXPECT_EQ(FieldText(ctrlquerytext), dir / "kiv_query");
    EXPECT_EQ(FieldText(ctrllictext), dir / "kiv.lic");
    EXPECT_EQ(FieldText(ctrllogtext), dir / "server.log");
    EXPECT_EQ(LabelText(ctrlstatuslab), "Current status : Server is stopped");
    EXPECT_TRUE(IsSensitive(ctrlstartbtn));
    EXPECT_FALSE(IsSensitive(ctrlstopbtn));
    EXPECT_TRUE(XtIsManaged(framectrl));
    EXPECT_FALSE(XtIsManaged(framelog));
    EXPECT_EQ(LabelText(logtabfilelab), " ");
    // XtVaGetValues writes through the pointer in the resource's own size. The variable has to be
    // a Dimension; a wider integer would be filled only in part.
    Dimension width = 0;
    XtVaGetValues(formbase, XmNwidth, &width, nullptr);
    EXPECT_EQ(width, 720);
  });
}

TEST(Window, StatusWithServerRunning) {
  TempDir dir;
  // Started before the manager, because the status under test is the one found at start-up.
  // Declared after dir, it is also destroyed first, while its directory still exists.
  RunningServer server(dir);
  RunManager(dir.Path(), [&](XtAppContext) {
    EXPECT_EQ(LabelText(ctrlstatuslab), "Current status : Server is running");
    EXPECT_FALSE(IsSensitive(ctrlstartbtn));
    EXPECT_TRUE(IsSensitive(ctrlstopbtn));
    EXPECT_TRUE(IsSensitive(ctrlrefreshbtn));
    EXPECT_TRUE(IsSensitive(ctrlquerybtn));
  });
}

TEST(Window, RefreshFollowsTheProcessList) {
  TempDir dir;
  RunManager(dir.Path(), [&](XtAppContext) {
    EXPECT_EQ(LabelText(ctrlstatuslab), "Current status : Server is stopped");
    {
      // The inner scope sets the server's lifetime: it is up when the constructor returns and
      // reaped at the closing brace. Each press of Refresh thus meets a settled state and needs no
      // delay.
      RunningServer server(dir);
      Press(ctrlrefreshbtn);
      EXPECT_EQ(LabelText(ctrlstatuslab), "Current status : Server is running");
      EXPECT_TRUE(IsSensitive(ctrlstopbtn));
    }
    Press(ctrlrefreshbtn);
    EXPECT_EQ(LabelText(ctrlstatuslab), "Current status : Server is stopped");
    EXPECT_FALSE(IsSensitive(ctrlstopbtn));
  });
}

TEST(Window, SettingsFileRestoresPathsAndGeometry) {
  TempDir dir;
  // The layout is four counted paths (server, query, license, log), then width, height, x and y.
  // Here that makes 20 + 13 + 19 + 4 bytes of paths and 16 of geometry, 72 in all. The order
  // matters, since nothing in the file labels a value.
  WriteFile(dir / "kiv_lsrv.bin", PathRecord("/opt/lm/kiv_lsrv") + PathRecord("/opt/lm/q") +
                                      PathRecord("/opt/lm/a b.lic") + PathRecord("") + IntBytes(800) + IntBytes(500) +
                                      IntBytes(100) + IntBytes(200));
  RunManager(dir.Path(), [&](XtAppContext) {
    EXPECT_EQ(FieldText(ctrlservertext), "/opt/lm/kiv_lsrv");
    EXPECT_EQ(FieldText(ctrlquerytext), "/opt/lm/q");
    EXPECT_EQ(FieldText(ctrllictext), "/opt/lm/a b.lic");
    // An empty path in the file is a stored value and stays empty. The default name is not put in
    // its place.
    EXPECT_EQ(FieldText(ctrllogtext), "");
    Dimension width = 0, height = 0;
    XtVaGetValues(formbase, XmNwidth, &width, XmNheight, &height, nullptr);
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 500);
    Position x = 0, y = 0;
    XtVaGetValues(toplevel, XmNx, &x, XmNy, &y, nullptr);
    // The shell reports a position 6 to the left of and 27 above the stored one: 100 - 6 = 94 and
    // 200 - 27 = 173. The other position checks in these tests rest on the same two offsets.
    EXPECT_EQ(x, 94);
    EXPECT_EQ(y, 173);
  });
}

// Paths of any length come back after OK, with the geometry.
TEST(Window, LongPathsSavedWithOkComeBack) {
  TempDir dir;
  // Four empty paths and a known geometry: whatever the second start shows in the fields must come
  // from the save, while the size and position have numbers to be compared with.
  WriteFile(dir / "kiv_lsrv.bin", PathRecord("") + PathRecord("") + PathRecord("") + PathRecord("") + IntBytes(800) +
                                      IntBytes(500) + IntBytes(100) + IntBytes(200));
  // 5 + 1087 + 9 = 1101 characters, a length that a fixed buffer of 1024 bytes would not hold. The
  // assertion below keeps that sum honest if the parts are edited.
  const std::string server = "/opt/" + std::string(1087, 's') + "/kiv_lsrv";
  ASSERT_EQ(server.size(), 1101u);
  // The blank in the license name checks that a path is stored whole and not split at spaces.
  const std::string query = dir / "kiv_query", license = dir / "a b.lic", log = dir / "server.log";
  RunManager(dir.Path(), [&](XtAppContext) {
    SetFieldText(ctrlservertext, server);
    SetFieldText(ctrlquerytext, query);
    SetFieldText(ctrllictext, license);
    SetFieldText(ctrllogtext, log);
    Press(XtNameToWidget(toplevel, "*okbtn"));  // ends the process
    // Pressing OK must not return. If it does, the body goes on to this line and the test fails
    // here rather than at a later comparison.
    ADD_FAILURE() << "OK did not end the manager";
  });
  // A second start in the same directory reads the file that OK has just written.
  RunManager(dir.Path(), [&](XtAppContext) {
    EXPECT_EQ(FieldText(ctrlservertext), server);
    EXPECT_EQ(FieldText(ctrlquerytext), query);
    EXPECT_EQ(FieldText(ctrllictext), license);
    EXPECT_EQ(FieldText(ctrllogtext), log);
    Dimension width = 0, height = 0;
    XtVaGetValues(formbase, XmNwidth, &width, XmNheight, &height, nullptr);
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 500);
    Position x = 0, y = 0;
    XtVaGetValues(toplevel, XmNx, &x, XmNy, &y, nullptr);
    EXPECT_EQ(x, 94 - 6);  // saved as the shell reported it, 94 and 173
    EXPECT_EQ(y, 173 - 27);
  });
}

// A stored size or position beyond the screen is fitted to it, so that OK
// and Cancel can be seen and pressed.
TEST(Window, RestoredWindowStaysOnTheScreen) {
  // 65535 is the largest Dimension and 32767 the largest Position. The cases are too large and too
  // far, far only, too large at a near corner, and far off to the upper left. With the offsets of
  // 6 and 27 taken away, the third starts at 0, 0.
  struct Stored {
    std::int32_t width, height, x, y;
  } const cases[] = {
      {65535, 65535, 32767, 32767},
      {720, 400, 32767, 32767},
      {65535, 65535, 6, 27},
      {720, 400, -30000, -30000},
  };
  for (const Stored &c : cases) {
    TempDir dir;
    WriteFile(dir / "kiv_lsrv.bin", PathRecord("") + PathRecord("") + PathRecord("") + PathRecord("") +
                                        IntBytes(c.width) + IntBytes(c.height) + IntBytes(c.x) + IntBytes(c.y));
    RunManager(dir.Path(), [&](XtAppContext app) {
      // Size and position settle through events from the X server, so these are handled before
      // anything is measured.
      ProcessPendingEvents(app);
      Screen *screen = XtScreen(toplevel);
      // The leading * lets XtNameToWidget find the name at any depth below the shell.
      for (const char *name : {"*okbtn", "*cancelbtn", "*ServerCtrl"}) {
        Widget button = XtNameToWidget(toplevel, name);
        // A failed ASSERT returns from the lambda only, so the remaining cases still run.
        ASSERT_NE(button, nullptr);
        Position left = 0, top = 0;
        // A widget's own x and y are relative to its parent. Translating its corner 0, 0 gives
        // root window coordinates, which can be compared with the screen's size.
        XtTranslateCoords(button, 0, 0, &left, &top);
        Dimension width = 0, height = 0;
        XtVaGetValues(button, XmNwidth, &width, XmNheight, &height, nullptr);
        EXPECT_GE(left, 0) << name << " of " << c.width << "x" << c.height << "+" << c.x << "+" << c.y;
        EXPECT_GE(top, 0) << name << " of " << c.width << "x" << c.height << "+" << c.x << "+" << c.y;
        // Position and Dimension are 16 bits wide but are added as int, so a large sum cannot wrap
        // round and pass by accident.
        EXPECT_LE(left + width, WidthOfScreen(screen)) << name << " of " << c.width << "x" << c.height;
        EXPECT_LE(top + height, HeightOfScreen(screen)) << name << " of " << c.width << "x" << c.height;
      }
    });
  }
}

// A pipe as the settings file is not read (it would block the start) and
// OK leaves it in place.
TEST(Window, PipeAsSettingsFileGivesDefaults) {
  TempDir dir;
  const std::string settings = dir / "kiv_lsrv.bin";
  ASSERT_EQ(mkfifo(settings.c_str(), 0644), 0);
  RunManager(dir.Path(), [&](XtAppContext) {
    EXPECT_EQ(FieldText(ctrlservertext), dir / "kiv_lsrv");
    EXPECT_EQ(FieldText(ctrllogtext), dir / "server.log");
    Press(XtNameToWidget(toplevel, "*okbtn"));
  });
  struct stat info;
  // lstat looks at the name itself, so a symbolic link put in the pipe's place would not pass as
  // the pipe.
  ASSERT_EQ(lstat(settings.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  // ls -A counts hidden names too but leaves out . and .., so the pipe alone gives 1. A temporary
  // file left over from the save would make it 2.
  EXPECT_EQ(std::system(("test $(ls -A '" + dir.Path() + "' | wc -l) -eq 1").c_str()), 0)
      << "nothing was left beside it";
}

TEST(Window, EmptySettingsFileLeavesFieldsEmpty) {
  TempDir dir;
  // A file of no bytes is not the same as no file: the fields come up empty instead of taking the
  // default names.
  WriteFile(dir / "kiv_lsrv.bin", "");
  RunManager(dir.Path(), [&](XtAppContext) {
    for (Widget field : {ctrlservertext, ctrlquerytext, ctrllictext, ctrllogtext}) EXPECT_EQ(FieldText(field), "");
  });
}

// The shell window as the X server has it once the manager is up, and
// whether OK and Cancel lie wholly inside it.
struct OpenedWindow {
  int width = 0, height = 0, x = 0, y = 0;
  bool buttons_inside = false;
};

// Starts the manager once in dir, with whatever settings file the caller has put there. The body
// runs in the manager's process, which cannot set the caller's variables, so the measurements
// travel through the file "opened" as five numbers.
OpenedWindow OpenWindow(const TempDir &dir) {
  RunManager(dir.Path(), [&](XtAppContext app) {
    ProcessPendingEvents(app);
    XWindowAttributes shell{};
    // XGetWindowAttributes returns 0 on failure. Its x and y are relative to the parent window, so
    // comparing them with translated button corners is valid as long as the shell's parent is the
    // root window.
    ASSERT_NE(XGetWindowAttributes(XtDisplay(toplevel), XtWindow(toplevel), &shell), 0);
    bool inside = true;
    for (const char *name : {"*okbtn", "*cancelbtn"}) {
      Widget button = XtNameToWidget(toplevel, name);
      Position left = 0, top = 0;
      XtTranslateCoords(button, 0, 0, &left, &top);
      Dimension width = 0, height = 0;
      XtVaGetValues(button, XmNwidth, &width, XmNheight, &height, nullptr);
      // A button squeezed to nothing would still lie inside the shell, hence the demand for a
      // height above 1. One button that fails keeps the result false for both.
      inside = inside && height > 1 && left >= shell.x && top >= shell.y && left + width <= shell.x + shell.width &&
               top + height <= shell.y + shell.height;
    }
    WriteFile(dir / "opened", std::to_string(shell.width) + " " + std::to_string(shell.height) + " " +
                                  std::to_string(shell.x) + " " + std::to_string(shell.y) + " " + (inside ? "1" : "0"));
  });
  OpenedWindow opened;
  // Starts at 0 so that an empty result counts as buttons not inside.
  int inside = 0;
  std::istringstream(ReadFile(dir / "opened")) >> opened.width >> opened.height >> opened.x >> opened.y >> inside;
  opened.buttons_inside = inside == 1;
  return opened;
}

// The value as a machine of the opposite byte order would have stored it: 720, or 0x000002D0,
// becomes 0xD0020000, which is negative when read back as a signed number.
std::uint32_t Swapped(std::int32_t v) { return __builtin_bswap32(static_cast<std::uint32_t>(v)); }

// Every value a settings file leaves out, or holds but the toolkit cannot
// take, keeps its default: width 720 and the height the layout needs, the
// same as with no file at all.
TEST(Window, GeometryNotReadKeepsTheDefaultSize) {
  TempDir fresh;
  // The run without a settings file is the yardstick. Its height and position are compared with
  // the later runs instead of being written down as numbers; only the width is fixed.
  const OpenedWindow by_default = OpenWindow(fresh);
  EXPECT_EQ(by_default.width, 720);
  EXPECT_GT(by_default.height, 300);
  EXPECT_TRUE(by_default.buttons_inside);

  const std::string paths =
      PathRecord("/a/kiv_lsrv") + PathRecord("/a/kiv_query") + PathRecord("/a/kiv.lic") + PathRecord("/a/server.log");
  // The same kind of file with each count and number swapped. The first path's count of 11 then
  // reads as 0x0B000000, about 184 million, far more than the file holds.
  std::string other_order;
  for (const char *path : {"/a/kiv_lsrv", "/a/kiv_query", "/a/kiv.lic", "/a/server.log"})
    other_order += IntBytes(static_cast<std::int32_t>(Swapped(static_cast<std::int32_t>(std::strlen(path))))) + path;
  for (std::int32_t v : {720, 432, 106, 127}) other_order += IntBytes(static_cast<std::int32_t>(Swapped(v)));
  // Values are judged one by one. A lone width of 800 is used although the file ends there, and a
  // height of 0 is dropped while the x and y after it still count: 106 - 6 and 127 - 27 give 100,
  // 100.
  const struct {
    const char *what;
    std::string content;
    int width, x, y;  // x and y: -1 where the window goes where the toolkit puts it
  } cases[] = {
      {"0 bytes", "", 720, -1, -1},
      {"the four paths only", paths, 720, -1, -1},
      {"paths and a width", paths + IntBytes(800), 800, -1, -1},
      {"height 0, with x and y", paths + IntBytes(720) + IntBytes(0) + IntBytes(106) + IntBytes(127), 720, 100, 100},
      {"width and height 0", paths + IntBytes(0) + IntBytes(0), 720, -1, -1},
      {"a file of the other byte order", other_order, 720, -1, -1},
  };
  for (const auto &c : cases) {
    TempDir dir;
    WriteFile(dir / "kiv_lsrv.bin", c.content);
    const OpenedWindow opened = OpenWindow(dir);
    EXPECT_EQ(opened.width, c.width) << c.what;
    // No case supplies a usable height, so each must end up with the default one, even where the
    // width is 800.
    EXPECT_EQ(opened.height, by_default.height) << c.what;
    EXPECT_TRUE(opened.buttons_inside) << c.what;
    if (c.x >= 0) {
      EXPECT_EQ(opened.x, c.x) << c.what;
      EXPECT_EQ(opened.y, c.y) << c.what;
    } else {
      EXPECT_EQ(opened.x, by_default.x) << c.what;
      EXPECT_EQ(opened.y, by_default.y) << c.what;
    }
  }
}

TEST(Window, TabsSwitchPages) {
  TempDir dir;
  RunManager(dir.Path(), [&](XtAppContext app) {
    // The tabs are looked up by name, while the two pages are reached through the manager's
    // globals. Exactly one page is expected to be managed after each press.
    Widget ctrl_tab = XtNameToWidget(toplevel, "*ServerCtrl");
    Widget log_tab = XtNameToWidget(toplevel, "*ServerLog");
    ASSERT_NE(ctrl_tab, nullptr);
    ASSERT_NE(log_tab, nullptr);
    Press(ctrl_tab);  // already shown: nothing changes
    EXPECT_TRUE(XtIsManaged(framectrl));
    EXPECT_FALSE(XtIsManaged(framelog));
    Press(log_tab);
    ProcessPendingEvents(app);
    EXPECT_FALSE(XtIsManaged(framectrl));
    EXPECT_TRUE(XtIsManaged(framelog));
    Press(ctrl_tab);
    EXPECT_TRUE(XtIsManaged(framectrl));
    EXPECT_FALSE(XtIsManaged(framelog));
  });
}

TEST(Window, FirstLogVisitTakesTheLogPathOnce) {
  TempDir dir;
  WriteFile(dir / "kiv_lsrv.bin", "");  // all four fields start empty
  RunManager(dir.Path(), [&](XtAppContext) {
    Widget log_tab = XtNameToWidget(toplevel, "*ServerLog");
    Widget ctrl_tab = XtNameToWidget(toplevel, "*ServerCtrl");
    Press(log_tab);  // no log path yet: nothing is taken, the next visit tries again
    EXPECT_EQ(LabelText(logtabfilelab), " ");
    Press(ctrl_tab);
    const std::string first = dir / "first.log";
    SetFieldText(ctrllogtext, first);
    // The first visit with a path in the field. The test creates no first.log, so the label shows
    // the path whether or not the file exists.
    Press(log_tab);
    EXPECT_EQ(LabelText(logtabfilelab), first);
    Press(ctrl_tab);
    SetFieldText(ctrllogtext, dir / "second.log");
    Press(log_tab);  // later visits keep the page's own file
    EXPECT_EQ(LabelText(logtabfilelab), first);
  });
}

TEST(Window, MessageBoxIsOneReusedDialog) {
  TempDir dir;
  RunManager(dir.Path(), [&](XtAppContext app) {
    EXPECT_EQ(XtNameToWidget(toplevel, "*msg"), nullptr);  // made on first use
    MessageBox("first message");
    Widget dialog = XtNameToWidget(toplevel, "*msg");
    ASSERT_NE(dialog, nullptr);
    // Called while the first message is still up: the text must be replaced in the same widget,
    // which the pointer comparison below proves.
    MessageBox("second\nmessage");
    ProcessPendingEvents(app);
    EXPECT_EQ(XtNameToWidget(toplevel, "*msg"), dialog);
    EXPECT_EQ(MessageDialogText(), "second\nmessage");
    EXPECT_TRUE(XtIsManaged(dialog));
    // The unused buttons are still children of the dialog and are only unmanaged, so they can be
    // fetched and asked about.
    EXPECT_FALSE(XtIsManaged(XmMessageBoxGetChild(dialog, XmDIALOG_CANCEL_BUTTON)));
    EXPECT_FALSE(XtIsManaged(XmMessageBoxGetChild(dialog, XmDIALOG_HELP_BUTTON)));
    XmString title = nullptr;
    XtVaGetValues(dialog, XmNdialogTitle, &title, nullptr);
    EXPECT_EQ(XmStringToText(title), "KIV License Server Manager");
    // The title fetched from the dialog is a copy that belongs to the caller.
    XmStringFree(title);
    // The main window stays usable while the message is shown.
    Press(ctrlrefreshbtn);
    EXPECT_EQ(LabelText(ctrlstatuslab), "Current status : Server is stopped");
  });
}

TEST(Window, WidgetNamesServeTheResourceDatabase) {
  TempDir dir;
  RunManager(dir.Path(), [&](XtAppContext) {
    // Resource files and -xrm options address widgets by these names. Renaming one would silently
    // detach the settings written for it.
    const char *const names[] = {"*formtop", "*formbot",     "*okbtn",     "*cancelbtn", "*formctrl",
                                 "*formlog", "*ctrlrefresh", "*ctrlquery", "*ctrlstart", "*ctrlstop",
                                 "*logbtn",  "*logrefresh",  "*logsave",   "*loglist"};
    for (const char *name : names) EXPECT_NE(XtNameToWidget(toplevel, name), nullptr) << name;
    EXPECT_EQ(XtParent(framectrl), formbase);
    EXPECT_STREQ(XtName(framectrl), "framectrl");
    // Both pages carry the widget name "framectrl", so one resource line reaches both. A lookup by
    // that name cannot tell them apart; use the globals instead.
    EXPECT_STREQ(XtName(framelog), "framectrl");
    // The dot asks for a direct child. The name labtitle also occurs under formctrl and formlog,
    // so the parent has to be given.
    EXPECT_EQ(LabelText(XtNameToWidget(toplevel, "*formtop.labtitle")), "Built on Sep 14, 2007");
  });
}

// The font a widget draws with: its render table's rendition `tag`, as
// the toolkit loaded it.
struct DrawnFont {
  bool xft = false;
  std::string family, style;
  double pixel_size = 0;
};

// Returns an empty DrawnFont when the widget has no render table or the table has no such tag; the
// checks on xft and family then fail with a clear message.
DrawnFont FontOf(Widget widget, const char *tag) {
  TextWidth(widget, "x");  // measured, so that the font is loaded
  XmRenderTable table = nullptr;
  XtVaGetValues(widget, XmNrenderTable, &table, nullptr);
  // The rendition returned is a copy, released at the end of the function. The cast is there
  // because the Motif call takes a plain char pointer.
  XmRendition rendition = table != nullptr ? XmRenderTableGetRendition(table, const_cast<char *>(tag)) : nullptr;
  DrawnFont drawn;
  if (rendition == nullptr) return drawn;
  XmFontType type = XmFONT_IS_FONT;
  XftFont *font = nullptr;
  Arg args[2];
  // For a retrieve, each argument carries the address to be filled in, not a value.
  XtSetArg(args[0], XmNfontType, &type);
  XtSetArg(args[1], XmNxftFont, &font);
  XmRenditionRetrieve(rendition, args, 2);
  drawn.xft = type == XmFONT_IS_XFT && font != nullptr;
  FcChar8 *text = nullptr;
  // The text belongs to the font's pattern, so it is copied into the result before the rendition
  // is freed.
  if (drawn.xft && FcPatternGetString(font->pattern, FC_FAMILY, 0, &text) == FcResultMatch)
    drawn.family = reinterpret_cast<const char *>(text);
  if (drawn.xft && FcPatternGetString(font->pattern, FC_STYLE, 0, &text) == FcResultMatch)
    drawn.style = reinterpret_cast<const char *>(text);
  if (drawn.xft) FcPatternGetDouble(font->pattern, FC_PIXEL_SIZE, 0, &drawn.pixel_size);
  XmRenditionFree(rendition);
  return drawn;
}

// Reports a missing widget by name, then still returns the null pointer. It searches below
// toplevel, so it is only of use while a manager is running.
Widget Named(const char *name) {
  Widget w = XtNameToWidget(toplevel, name);
  EXPECT_NE(w, nullptr) << name;
  return w;
}

// As shipped, labels, buttons and fields draw in DejaVu Sans, the section
// headings in its bold face, and the report and its header in DejaVu Sans
// Mono, all anti-aliased Xft fonts.
TEST(Look, ShippedResourcesDrawInDejaVuFonts) {
  TempDir dir;
  RunManager(dir.Path(), [&](XtAppContext app) {
    // Opens the log page first, so that its list and header have been laid out and shown before
    // their fonts are examined.
    Press(Named("*ServerLog"));
    ProcessPendingEvents(app);
    const struct {
      const char *widget, *tag, *family, *style;
    } cases[] = {
        {"*formctrl.labtext", "sans", "DejaVu Sans", "Book"}, {"*okbtn", "sans", "DejaVu Sans", "Book"},
        {"*ctrlloadsrv", "sans", "DejaVu Sans", "Book"},      {"*formctrl.labtitle", "heading", "DejaVu Sans", "Bold"},
        {"*loglist", "mono", "DejaVu Sans Mono", "Book"},     {"*formlog.labtitle", "mono", "DejaVu Sans Mono", "Book"},
    };
    for (const auto &c : cases) {
      const DrawnFont font = FontOf(Named(c.widget), c.tag);
      EXPECT_TRUE(font.xft) << c.widget << " draws in no Xft font";
      EXPECT_EQ(font.family, c.family) << c.widget;
      EXPECT_EQ(font.style, c.style) << c.widget;
      // 10 * 100 / 72 is 13.89 pixels; the half pixel of tolerance leaves room for rounding.
      EXPECT_NEAR(font.pixel_size, 10 * 100 / 72.0, 0.5) << c.widget << ": 10 points at the 100 dpi of Xvfb";
    }
  });
}

// Unpacked anywhere, with no application defaults installed, the manager
// takes the ServerManager file beside it.
TEST(Look, ResourcesBesideTheProgramServeWhereNoneAreInstalled) {
  TempDir dir;
  std::filesystem::copy_file(KIV_SOURCE_DIR "/unix/ServerManager", dir / "ServerManager");
  // %N stands for the resource file's name, and the directory does not exist, so the toolkit's
  // search finds nothing. With the shipped resources off as well, the copy in dir is what must
  // supply the font.
  setenv("XFILESEARCHPATH", (dir / "none/%N").c_str(), 1);
  ManagerStart start;
  start.shipped_resources = false;
  RunManager(
      dir.Path(),
      [&](XtAppContext) {
        const DrawnFont font = FontOf(Named("*loglist"), "mono");
        EXPECT_TRUE(font.xft);
        EXPECT_EQ(font.family, "DejaVu Sans Mono");
      },
      start);
}

// A user's resources win over the shipped ones.
TEST(Look, XrmOverridesTheShippedFonts) {
  TempDir dir;
  ManagerStart start;
  // One override changes a size and the other a family, each in a different rendition. The heading
  // is left alone to show that an override does not discard the rest.
  start.toolkit_options = {"-xrm", "*renderTable.sans.fontSize: 14", "-xrm",
                           "*renderTable.mono.fontName: DejaVu Serif"};
  RunManager(
      dir.Path(),
      [&](XtAppContext) {
        // 14 points come to 19.44 pixels against 13.89 as shipped, so the tolerance cannot confuse
        // the two.
        EXPECT_NEAR(FontOf(Named("*okbtn"), "sans").pixel_size, 14 * 100 / 72.0, 0.5);
        EXPECT_EQ(FontOf(Named("*loglist"), "mono").family, "DejaVu Serif");
        EXPECT_EQ(FontOf(Named("*formctrl.labtitle"), "heading").family, "DejaVu Sans") << "the rest as shipped";
      },
      start);
}

// Every label and button in the widget tree under `w`.
void CollectLabels(Widget w, std::vector<Widget> &labels) {
  // XmIsLabel is also true for subclasses of the label, which is how push buttons get collected.
  if (XmIsLabel(w)) labels.push_back(w);
  // Only composites have a child list, so this ends the recursion at the leaves.
  if (!XtIsComposite(w)) return;
  WidgetList children = nullptr;
  Cardinal count = 0;
  // The list is the widget's own array and not a copy: it must not be freed.
  XtVaGetValues(w, XmNchildren, &children, XmNnumChildren, &count, nullptr);
  for (Cardinal i = 0; i < count; ++i) CollectLabels(children[i], labels);
}

// At 720 pixels, and with the widths the layout gives the buttons, no
// label or button shows less than its whole text: as shipped, and with no
// resources at all.
TEST(Look, NoTextIsCutAt720Pixels) {
  TempDir dir;
  WriteFile(dir / "server.log", ReadFile(KIV_TESTDATA_DIR "/log/server.log"));
  for (bool shipped : {true, false}) {
    ManagerStart start;
    start.shipped_resources = shipped;
    RunManager(
        dir.Path(),
        [&](XtAppContext app) {
          // No server runs here; the text is set by hand so that the running state's wording is
          // measured too.
          SetLabelText(ctrlstatuslab, "Current status : Server is running");
          for (const char *page : {"*ServerCtrl", "*ServerLog"}) {
            Press(Named(page));
            WaitForLogTab();
            Dimension window = 0;
            XtVaGetValues(formbase, XmNwidth, &window, nullptr);
            EXPECT_EQ(window, 720);
            std::vector<Widget> labels;
            // Only the page on show is measured, since the hidden one need not have its final
            // widths.
            CollectLabels(XtIsManaged(framelog) ? framelog : framectrl, labels);
            CollectLabels(XtNameToWidget(toplevel, "*formtop"), labels);
            CollectLabels(XtNameToWidget(toplevel, "*formbot"), labels);
            for (Widget label : labels) {
              Dimension width = 0, margin = 0, left = 0, right = 0, shadow = 0, highlight = 0;
              XtVaGetValues(label, XmNwidth, &width, XmNmarginWidth, &margin, XmNmarginLeft, &left, XmNmarginRight,
                            &right, XmNshadowThickness, &shadow, XmNhighlightThickness, &highlight, nullptr);
              const std::string text = LabelText(label);
              // Margin, shadow and highlight take space on both sides; the left and right margins
              // count once each. For example, 60 pixels of text with 2 of each of the three and no
              // side margins need 60 + 2 * 6 = 72.
              const int needed = TextWidth(label, text) + 2 * (margin + shadow + highlight) + left + right;
              EXPECT_LE(needed, width) << XtName(label) << " \"" << text << "\" is cut"
                                       << (shipped ? " (shipped resources)" : " (no resources)");
            }
          }
          ProcessPendingEvents(app);
        },
        start);
  }
}

}  // namespace

// InitGoogleTest takes its own options out of argv, and the result is nonzero when a test fails,
// which is what a test runner looks at.
int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
