// Server Control page actions: the four path pickers, the file viewer,
// Start, Stop and Query. Each callback reads its fields, calls the GUI-free
// code in unix/core and shows the outcome.
#include <Xm/DialogS.h>
#include <Xm/Form.h>
#include <Xm/PushB.h>
#include <Xm/Text.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "file_view.h"
#include "message_box.h"
#include "query_command.h"
#include "server_launch.h"
#include "srvmgr.h"
#include "xm_util.h"

using kiv::unix::BuildQueryCommand;
using kiv::unix::CheckQueryPaths;
using kiv::unix::CheckStartPaths;
using kiv::unix::CheckStopPaths;
using kiv::unix::FileViewContent;
using kiv::unix::kStartForkError;
using kiv::unix::kStopForkError;
using kiv::unix::kViewNoMemory;
using kiv::unix::kViewOpenFailed;
using kiv::unix::kViewReadWarning;
using kiv::unix::LaunchDetached;
using kiv::unix::PlanServerStart;
using kiv::unix::PlanStopTool;
using kiv::unix::ReadFileForView;
using kiv::unix::RunAndCollect;

namespace {

// Shows the picker `dialog`, creating it on the first use. It is modeless
// and kept, so it remembers its directory and filter between uses.
void ShowPicker(Widget &dialog, const char *title, const char *pattern, XtPointer field_address) {
  // `field_address` is taken only when the picker is made; on later calls the dialog keeps the one
  // from its first use, so each picker must serve one field.
  if (dialog == nullptr) dialog = CreateFileDialog("load server", pattern, title, SetFileCB, field_address);
  XtManageChild(dialog);
  XtPopup(XtParent(dialog), XtGrabNone);
}

// "Close" of a viewer: the viewer goes away for good, text and all.
void CloseViewerCB(Widget, XtPointer client_data, XtPointer) { XtDestroyWidget(static_cast<Widget>(client_data)); }

// After a launch: shows the status one second later, when the launched
// program has had a moment to start or end.
void RefreshAfterPause() {
  // The event loop stands still for this second, so the status is read only after the pause.
  sleep(1);
  // Runs the refresh button's own callbacks, as a press would, with the address of the status
  // label as call data.
  XtCallCallbacks(ctrlrefreshbtn, XmNactivateCallback, &ctrlstatuslab);
}

}  // namespace

void GetServerCB(Widget, XtPointer client_data, XtPointer) {
  // Static, so it starts as null and outlives the call; ShowPicker makes the dialog only while it
  // is null. Each picker callback has one of its own.
  static Widget dialog;
  ShowPicker(dialog, "Locate license server", "kiv_lsrv", client_data);
}

void GetQueryCB(Widget, XtPointer client_data, XtPointer) {
  static Widget dialog;
  ShowPicker(dialog, "Locate query application", "kiv_query", client_data);
}

void GetLicCB(Widget, XtPointer client_data, XtPointer) {
  static Widget dialog;
  ShowPicker(dialog, "Locate license file", "*.lic", client_data);
}

void GetLogCB(Widget, XtPointer client_data, XtPointer) {
  static Widget dialog;
  ShowPicker(dialog, "Locate server log file", "*.log", client_data);
}

// `client_data` is the address of the variable holding the field widget, not the widget itself as
// in ViewFileCB, so the field is looked up at the time of the choice. Without a field or a
// selected path the old text stays.
void SetFileCB(Widget, XtPointer client_data, XtPointer call_data) {
  Guarded([client_data, call_data] {
    const Widget *field = static_cast<const Widget *>(client_data);
    std::string path;
    if (field == nullptr || *field == nullptr || !SelectedPath(call_data, path)) return;
    SetFieldText(*field, path);
  });
}

void ViewFileCB(Widget, XtPointer client_data, XtPointer) {
  Guarded([&] {
    const FileViewContent content = ReadFileForView(FieldText(static_cast<Widget>(client_data)));
    switch (content.outcome) {
      case FileViewContent::Outcome::kCannotOpen:
        MessageBox(kViewOpenFailed);
        return;
      case FileViewContent::Outcome::kNoMemory:
        MessageBox(kViewNoMemory);
        return;
      case FileViewContent::Outcome::kOk:
        break;
    }
    if (content.read_nothing) std::fputs(kViewReadWarning, stderr);
    // The text widget makes its own copy of the value, so `content` may end after this call.
    ViewFileDialog(toplevel, content.text.c_str());
  });
}

// Each call builds a new shell, so several viewers can be open at once. The window manager's close
// destroys the shell, just as "Close" does, so no hidden viewers pile up.
void ViewFileDialog(Widget, const char *text) {
  Widget shell = XtVaCreatePopupShell("View File", xmDialogShellWidgetClass, toplevel, XmNtitle, "View File",
                                      XmNdeleteResponse, XmDESTROY, nullptr);
  Widget form = XtVaCreateWidget("form1", xmFormWidgetClass, shell, nullptr);
  // Made before the text, whose bottom edge is attached to it.
  Widget close = XtVaCreateManagedWidget("viewclose", xmPushButtonWidgetClass, form, XmNleftAttachment, XmATTACH_FORM,
                                         XmNleftOffset, 4, XmNrightAttachment, XmATTACH_FORM, XmNrightOffset, 4,
                                         XmNbottomAttachment, XmATTACH_FORM, XmNbottomOffset, 6, nullptr);
  SetLabelText(close, "Close");
  XtAddCallback(close, XmNactivateCallback, CloseViewerCB, shell);

  Arg args[6];
  Cardinal n = 0;
  // XtSetArg is a macro that may evaluate its first argument twice, so `n` is raised outside it.
  // The six settings fill `args`; another one needs a larger array.
  XtSetArg(args[n], XmNrows, 20), ++n;
  XtSetArg(args[n], XmNcolumns, 80), ++n;
  XtSetArg(args[n], XmNeditMode, XmMULTI_LINE_EDIT), ++n;
  XtSetArg(args[n], XmNeditable, False), ++n;
  XtSetArg(args[n], XmNcursorPositionVisible, False), ++n;
  XtSetArg(args[n], XmNvalue, text), ++n;
  Widget text_w = XmCreateScrolledText(form, const_cast<char *>("text_w"), args, n);
  // XmCreateScrolledText returns the text, but the form's child is the scrolled window around it,
  // so the attachments go to the parent.
  XtVaSetValues(XtParent(text_w), XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment,
                XmATTACH_FORM, XmNbottomAttachment, XmATTACH_WIDGET, XmNbottomWidget, close, XmNbottomOffset, 4,
                nullptr);
  XtManageChild(text_w);
  XtManageChild(form);
  XtPopup(shell, XtGrabNone);
}

void CtrlStartCB(Widget, XtPointer, XtPointer) {
  Guarded([] {
    const std::string server = FieldText(ctrlservertext);
    const std::string license = FieldText(ctrllictext);
    const std::string log = FieldText(ctrllogtext);
    const std::string problem = CheckStartPaths(server, license, log);
    if (!problem.empty()) {
      MessageBox(problem.c_str());
      return;
    }
    // False covers the first fork only. A later failure, such as a program that cannot be
    // executed, brings no message; the refreshed status has to tell.
    if (!LaunchDetached(PlanServerStart(server, license, log), kStartForkError)) {
      MessageBox("Failed to fork a new process");
      return;
    }
    RefreshAfterPause();
  });
}

void CtrlStopCB(Widget, XtPointer, XtPointer) {
  Guarded([] {
    const std::string server = FieldText(ctrlservertext);
    const std::string license = FieldText(ctrllictext);
    const std::string problem = CheckStopPaths(server, license);
    if (!problem.empty()) {
      MessageBox(problem.c_str());
      return;
    }
    // A failed fork shows nothing: the refresh tells that nothing changed.
    LaunchDetached(PlanStopTool(server, license), kStopForkError);
    RefreshAfterPause();
  });
}

void CtrlQueryCB(Widget, XtPointer, XtPointer) {
  Guarded([] {
    const std::string query = FieldText(ctrlquerytext);
    const std::string license = FieldText(ctrllictext);
    const std::string problem = CheckQueryPaths(query, license);
    if (!problem.empty()) {
      MessageBox(problem.c_str());
      return;
    }
    // The fields "kiv_query" and "a.lic" give the command './kiv_query' 'a.lic' 2>&1. The call
    // returns only once the program has ended its output, and the event loop waits until then. If
    // the shell cannot be started, nothing is shown.
    if (const auto output = RunAndCollect(BuildQueryCommand(query, license))) MessageBox(output->c_str());
  });
}
