// The Unix manager's window: start-up settings, the widget tree of both
// pages, the tab switch, the status refresh and the two ways out.
#include "srvmgr.h"

#include <Xm/FileSB.h>
#include <Xm/Form.h>
#include <Xm/Frame.h>
#include <Xm/Label.h>
#include <Xm/List.h>
#include <Xm/PushB.h>
#include <Xm/Separator.h>
#include <Xm/Text.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "display_text.h"
#include "invocation_dir.h"
#include "message_box.h"
#include "process_status.h"
#include "settings_file.h"
#include "xm_util.h"

Widget formbase;
Widget framectrl, framelog;

Widget ctrlservertext, ctrlquerytext, ctrllictext, ctrllogtext;
Widget ctrlstatuslab;
Widget ctrlrefreshbtn, ctrlquerybtn, ctrlstartbtn, ctrlstopbtn;

Widget logtabfileload, logtabfilelab, logtabrefresh, logtabstartlab;
Widget logtabsave, logtablist;

using kiv::unix::CurrentDirectory;
using kiv::unix::kPathCount;
using kiv::unix::kSettingsFileName;
using kiv::unix::LoadedSettings;
using kiv::unix::LoadSettingsFile;
using kiv::unix::ResolveProgramDirectory;
using kiv::unix::SaveSettingsFile;
using kiv::unix::ServerIsRunning;

namespace {

// The page forms inside the two frames.
Widget formctrl, formlog;
// True until the first visit of the log page that finds a log path.
bool logtabfirst = true;

std::string prg_path;

// The shell's position from the settings file, frame taken off; placed by
// PlaceRestoredWindow.
std::optional<std::int64_t> restored_x, restored_y;

std::string SettingsFilePath() { return prg_path + kSettingsFileName; }

// Widget construction helpers: each attaches with the form's rules.
struct Attach {
  unsigned char type = XmATTACH_NONE;
  Widget widget = nullptr;
  int offset = 0;
};
Attach Form(int offset = 0) { return {XmATTACH_FORM, nullptr, offset}; }
Attach To(Widget w, int offset = 0) { return {XmATTACH_WIDGET, w, offset}; }
Attach Level(Widget w, int offset = 0) { return {XmATTACH_OPPOSITE_WIDGET, w, offset}; }

struct Placement {
  Attach top, bottom, left, right;
  Dimension width = 0;
};

void Place(Widget w, const Placement &p) {
  const struct {
    const Attach &a;
    const char *attachment, *widget, *offset;
  } sides[] = {
      {p.top, XmNtopAttachment, XmNtopWidget, XmNtopOffset},
      {p.bottom, XmNbottomAttachment, XmNbottomWidget, XmNbottomOffset},
      {p.left, XmNleftAttachment, XmNleftWidget, XmNleftOffset},
      {p.right, XmNrightAttachment, XmNrightWidget, XmNrightOffset},
  };
  for (const auto &side : sides) {
    if (side.a.type == XmATTACH_NONE) continue;
    XtVaSetValues(w, side.attachment, side.a.type, side.offset, side.a.offset, nullptr);
    if (side.a.widget != nullptr) XtVaSetValues(w, side.widget, side.a.widget, nullptr);
  }
  if (p.width != 0) XtVaSetValues(w, XmNwidth, p.width, nullptr);
}

Widget Create(const char *name, WidgetClass cls, Widget parent, const Placement &p) {
  Widget w = XtVaCreateManagedWidget(name, cls, parent, nullptr);
  Place(w, p);
  return w;
}

// A label or button: its text is set before its placement, so that a fixed
// width is not recomputed from the text afterwards.
Widget Labelled(const char *name, WidgetClass cls, Widget parent, const char *text, const Placement &p) {
  Widget w = XtVaCreateManagedWidget(name, cls, parent, nullptr);
  SetLabelText(w, text);
  Place(w, p);
  return w;
}

Widget Label(const char *name, Widget parent, const char *text, const Placement &p) {
  return Labelled(name, xmLabelWidgetClass, parent, text, p);
}

Widget Button(const char *name, Widget parent, const char *text, const Placement &p, XtCallbackProc callback,
              XtPointer client_data) {
  Widget w = Labelled(name, xmPushButtonWidgetClass, parent, text, p);
  XtAddCallback(w, XmNactivateCallback, callback, client_data);
  return w;
}

Widget PathField(const char *name, Widget parent, const Placement &p) {
  Widget w = Create(name, xmTextWidgetClass, parent, p);
  XtVaSetValues(w, XmNeditMode, XmSINGLE_LINE_EDIT, XmNeditable, True, nullptr);
  return w;
}

// A section heading with its separator line running to the right edge.
Widget Heading(Widget parent, const char *text, Widget below) {
  Widget heading = Label("labtitle", parent, text, {below ? To(below, 4) : Form(4), {}, Form(4), {}});
  Create("sep", xmSeparatorWidgetClass, parent, {{}, Level(heading), To(heading, 4), Form(4)});
  return heading;
}

void BuildWindowFrame() {
  formbase = XtVaCreateWidget("form", xmFormWidgetClass, toplevel, XmNwidth, 720, nullptr);

  Widget formtop = Create("formtop", xmFormWidgetClass, formbase, {Form(2), {}, Form(), Form()});
  Widget ctrltab =
      Button("ServerCtrl", formtop, "Server Control", {Form(4), Form(4), Form(4), {}, 150}, ServerCtrlTabCB, nullptr);
  Button("ServerLog", formtop, "Server Log", {Form(4), {}, To(ctrltab, 4), {}, 150}, ServerLogTabCB, nullptr);
  Label("labtitle", formtop, "Built on Sep 14, 2007", {Form(4), Form(4), {}, Form(4)});

  Widget formbot = Create("formbot", xmFormWidgetClass, formbase, {{}, Form(2), Form(), Form()});
  Widget cancel = Button("cancelbtn", formbot, "Cancel", {Form(4), Form(4), {}, Form(4), 100}, CancelCB, nullptr);
  Button("okbtn", formbot, "OK", {Form(4), Form(4), {}, To(cancel, 4), 100}, OKCB, nullptr);

  // Both frames carry the same name; the log page's frame comes first.
  const Placement page{To(formtop), To(formbot), Form(), Form()};
  framelog = Create("framectrl", xmFrameWidgetClass, formbase, page);
  framectrl = Create("framectrl", xmFrameWidgetClass, formbase, page);
  XtVaSetValues(framelog, XmNshadowType, XmSHADOW_OUT, nullptr);
  XtVaSetValues(framectrl, XmNshadowType, XmSHADOW_OUT, nullptr);
  formctrl = XtVaCreateManagedWidget("formctrl", xmFormWidgetClass, framectrl, nullptr);
  formlog = XtVaCreateManagedWidget("formlog", xmFormWidgetClass, framelog, nullptr);
}

void BuildControlPage() {
  Widget f = formctrl;
  Widget heading = Heading(f, "License server and query applications", nullptr);

  Widget label = Label("labtext", f, "Server", {To(heading, 4), {}, Form(4), {}});
  Widget pick = Button("ctrlloadsrv", f, "...", {To(label, 6), {}, {}, Form(68), 60}, GetServerCB, &ctrlservertext);
  ctrlservertext = PathField("ctrlloadsrv", f, {To(label, 4), {}, Form(4), To(pick, 4)});

  label = Label("labtext", f, "Query", {To(ctrlservertext, 4), {}, Form(4), {}});
  pick = Button("ctrlloadquery", f, "...", {To(label, 6), {}, {}, Form(68), 60}, GetQueryCB, &ctrlquerytext);
  ctrlquerytext = PathField("ctrlquerytext", f, {To(label, 4), {}, Form(4), To(pick, 4)});

  heading = Heading(f, "License file", ctrlquerytext);
  label =
      Label("labtext", f, "Specify the license file for the server before start it", {To(heading, 4), {}, Form(4), {}});
  Widget view = Labelled("ctrlloadlog", xmPushButtonWidgetClass, f, "View", {To(label, 6), {}, {}, Form(4), 60});
  pick = Button("ctrlloadlic", f, "...", {To(label, 6), {}, {}, To(view, 4), 60}, GetLicCB, &ctrllictext);
  ctrllictext = PathField("ctrlloadlic", f, {To(label, 4), {}, Form(4), To(pick, 4)});
  // The viewer is handed the field widget itself, so bind once it exists.
  XtAddCallback(view, XmNactivateCallback, ViewFileCB, ctrllictext);

  heading = Heading(f, "Server log file", ctrllictext);
  label =
      Label("labtext", f, "The server will automatically rename existing log file", {To(heading, 4), {}, Form(4), {}});
  view = Labelled("ctrlloadlog", xmPushButtonWidgetClass, f, "View", {To(label, 6), {}, {}, Form(4), 60});
  pick = Button("ctrlloadlog", f, "...", {To(label, 6), {}, {}, To(view, 4), 60}, GetLogCB, &ctrllogtext);
  ctrllogtext = PathField("ctrlloadlog", f, {To(label, 4), {}, Form(4), To(pick, 4)});
  XtAddCallback(view, XmNactivateCallback, ViewFileCB, ctrllogtext);

  heading = Heading(f, "Server control", ctrllogtext);
  ctrlstatuslab = Label("labtext", f, "Current status : ", {To(heading, 4), {}, Form(4), {}});
  ctrlrefreshbtn =
      Button("ctrlrefresh", f, "Refresh", {To(ctrlstatuslab, 4), {}, Form(4), {}, 100}, CtrlRefreshCB, &ctrlstatuslab);
  ctrlquerybtn = Button("ctrlquery", f, "Query", {Level(ctrlrefreshbtn), {}, To(ctrlrefreshbtn, 4), {}, 100},
                        CtrlQueryCB, &ctrlstatuslab);
  ctrlstartbtn =
      Button("ctrlstart", f, "Start", {Level(ctrlrefreshbtn), {}, To(ctrlquerybtn, 4), {}, 100}, CtrlStartCB, nullptr);
  ctrlstopbtn =
      Button("ctrlstop", f, "Stop", {Level(ctrlrefreshbtn), {}, To(ctrlstartbtn, 4), {}, 100}, CtrlStopCB, nullptr);
}

void BuildLogPage() {
  Widget f = formlog;
  logtabfileload = Button("logbtn", f, "...", {Form(4), {}, {}, Form(4), 60}, LogFileCB, nullptr);
  Widget caption = Label("labtitle", f, "Log file : ", {Form(6), {}, Form(4), {}});
  logtabfilelab = Label("labtitle", f, " ", {Form(6), {}, To(caption, 4), To(logtabfileload, 4)});
  XtVaSetValues(logtabfilelab, XmNalignment, XmALIGNMENT_END, nullptr);
  XtAddEventHandler(logtabfilelab, StructureNotifyMask, False, LogTabFileLabelEH, nullptr);
  logtabstartlab = Label("labtitle", f, "Server started at ", {To(logtabfileload, 6), {}, Form(4), Form(4)});
  Widget header = Label("labtitle", f,
                        "User       Machine        Software       Start           "
                        "End/Time-Out       Duration",
                        {To(logtabstartlab), {}, Form(4), Form(4)});
  // The header names the columns of the rows below, which start at the left.
  XtVaSetValues(header, XmNalignment, XmALIGNMENT_BEGINNING, nullptr);

  logtabrefresh = Button("logrefresh", f, "Refresh", {{}, Form(), Form(4), {}, 100}, LogRefreshCB, nullptr);
  logtabsave =
      Button("logsave", f, "Save as", {Level(logtabrefresh), {}, To(logtabrefresh, 4), {}, 100}, LogSaveasCB, nullptr);

  // A report's list holds hundreds of thousands of rows, and its arrays
  // grow to megabytes: they are to live in mappings of their own, returned
  // when freed, not in the heap, where they would leave holes that later
  // rows do not fill (by default the C library moves its bar for that up
  // to the size of the largest block freed).
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // A constant size: the list keeps the size its attachments give it, and
  // rows wider than it scroll, rather than the list asking to grow with
  // its widest row.
  Arg constant_size[1];
  XtSetArg(constant_size[0], XmNlistSizePolicy, XmCONSTANT);
  logtablist = XmCreateScrolledList(f, const_cast<char *>("loglist"), constant_size, 1);
  Place(XtParent(logtablist), {To(header, 4), To(logtabrefresh, 8), Form(4), Form(4)});
}

void ApplyLoadedSettings(const LoadedSettings &loaded) {
  const Widget fields[kPathCount] = {ctrlservertext, ctrlquerytext, ctrllictext, ctrllogtext};
  for (int i = 0; i < kPathCount; ++i) {
    if (loaded.paths[i]) XmTextSetString(fields[i], const_cast<char *>(loaded.paths[i]->c_str()));
  }
  // A size of 0 would be fatal to the shell: values out of range keep the
  // default. What is kept is fitted to the screen, so that the whole window
  // (OK and Cancel at its bottom) can be seen and reached.
  Screen *screen = XtScreen(toplevel);
  const int screen_width = WidthOfScreen(screen), screen_height = HeightOfScreen(screen);
  auto dimension = [](std::int32_t v) { return v > 0 && v <= 0xFFFF; };
  if (loaded.width && dimension(*loaded.width))
    XtVaSetValues(formbase, XmNwidth, static_cast<Dimension>(std::min<std::int32_t>(*loaded.width, screen_width)),
                  nullptr);
  if (loaded.height && dimension(*loaded.height))
    XtVaSetValues(formbase, XmNheight, static_cast<Dimension>(std::min<std::int32_t>(*loaded.height, screen_height)),
                  nullptr);
  // The position is placed once the window's size is known.
  if (loaded.x) restored_x = *loaded.x - 6LL;
  if (loaded.y) restored_y = *loaded.y - 27LL;
}

// Places the shell at the restored position, moved as little as needed to
// keep the whole window on the screen. Runs once the main form is managed,
// when its size (the stored one, or the one its layout needs) is known:
// asking the form for its size before that would fix its height at what
// an empty layout needs.
void PlaceRestoredWindow() {
  if (!restored_x && !restored_y) return;
  Dimension width = 0, height = 0;
  XtVaGetValues(formbase, XmNwidth, &width, XmNheight, &height, nullptr);
  Screen *screen = XtScreen(toplevel);
  auto on_screen = [](std::int64_t v, int window, int screen_size) {
    return static_cast<Position>(std::clamp<std::int64_t>(v, 0, std::max(0, screen_size - window)));
  };
  if (restored_x) XtVaSetValues(toplevel, XmNx, on_screen(*restored_x, width, WidthOfScreen(screen)), nullptr);
  if (restored_y) XtVaSetValues(toplevel, XmNy, on_screen(*restored_y, height, HeightOfScreen(screen)), nullptr);
}

void SetDefaultPaths() {
  XmTextSetString(ctrlservertext, const_cast<char *>((prg_path + "kiv_lsrv").c_str()));
  XmTextSetString(ctrlquerytext, const_cast<char *>((prg_path + "kiv_query").c_str()));
  XmTextSetString(ctrllictext, const_cast<char *>((prg_path + "kiv.lic").c_str()));
  XmTextSetString(ctrllogtext, const_cast<char *>((prg_path + "server.log").c_str()));
}

void SaveSettings() {
  const std::array<std::string, kPathCount> paths = {FieldText(ctrlservertext), FieldText(ctrlquerytext),
                                                     FieldText(ctrllictext), FieldText(ctrllogtext)};
  Dimension width = 0, height = 0;
  Position x = 0, y = 0;
  XtVaGetValues(formbase, XmNwidth, &width, XmNheight, &height, nullptr);
  XtVaGetValues(toplevel, XmNx, &x, XmNy, &y, nullptr);
  SaveSettingsFile(SettingsFilePath(), paths, {width, height, x, y});
}

}  // namespace

void LoadResourcesBesideProgram(Widget shell, const char *invocation) {
  Display *display = XtDisplay(shell);
  if (char *found = XtResolvePathname(display, "app-defaults", nullptr, nullptr, nullptr, nullptr, 0, nullptr)) {
    XtFree(found);
    return;
  }
  const std::string cwd = CurrentDirectory();
  const std::string file = ResolveProgramDirectory(invocation, cwd.empty() ? nullptr : cwd.c_str()) + kApplicationClass;
  // Only a regular file: a pipe in its place would hold the start-up.
  struct stat info;
  if (stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  XrmDatabase resources = XtDatabase(display);
  XrmCombineFileDatabase(file.c_str(), &resources, False);
}

void BuildWidgetTree(Widget shell) {
  toplevel = shell;
  BuildWindowFrame();
  BuildControlPage();
  BuildLogPage();
  XtManageChild(logtablist);
  XtUnmanageChild(framelog);
}

void Init(const char *invocation) {
  const std::string cwd = CurrentDirectory();
  prg_path = ResolveProgramDirectory(invocation, cwd.empty() ? nullptr : cwd.c_str());

  if (const auto loaded = LoadSettingsFile(SettingsFilePath()))
    ApplyLoadedSettings(*loaded);
  else
    SetDefaultPaths();

  XtCallCallbacks(ctrlrefreshbtn, XmNactivateCallback, nullptr);
}

void ShowMainWindow() {
  XtManageChild(formbase);
  PlaceRestoredWindow();
  XtRealizeWidget(toplevel);
}

const char *ProgramDirectory() { return prg_path.c_str(); }

void OKCB(Widget, XtPointer, XtPointer) {
  Guarded(SaveSettings);
  EndLogReading();
  FreeLogList();
  std::exit(0);
}

void CancelCB(Widget, XtPointer, XtPointer) {
  EndLogReading();
  FreeLogList();
  std::exit(0);
}

void ServerCtrlTabCB(Widget, XtPointer, XtPointer) {
  // Leaving the log page ends its reading; its report stays as it was.
  if (XtIsManaged(framelog)) CancelLogReading();
  XtManageChild(framectrl);
  XtUnmanageChild(framelog);
}

void ServerLogTabCB(Widget, XtPointer, XtPointer) {
  Guarded([] {
    if (!logtabfirst) return;
    const std::string log_path = FieldText(ctrllogtext);
    if (log_path.empty()) return;
    logtabfirst = false;
    SetLogTabFile(log_path);
    XtCallCallbacks(logtabrefresh, XmNactivateCallback, nullptr);
  });
  XtUnmanageChild(framectrl);
  XtManageChild(framelog);
  // The label has its width only now that its page is laid out.
  Guarded(ShowLogTabFile);
}

// The client data is the address of the status label's variable; the
// label is left alone when that variable holds no widget.
void CtrlRefreshCB(Widget, XtPointer client_data, XtPointer) {
  Guarded([client_data] {
    const bool running = ServerIsRunning(static_cast<long>(::getpid()));
    XtSetSensitive(ctrlstartbtn, running ? False : True);
    XtSetSensitive(ctrlstopbtn, running ? True : False);
    const Widget *label = static_cast<const Widget *>(client_data);
    if (label != nullptr && *label != nullptr)
      SetLabelText(*label, running ? "Current status : Server is running" : "Current status : Server is stopped");
  });
}
