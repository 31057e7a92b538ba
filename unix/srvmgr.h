// The Unix manager's window: global widgets and every callback bound by
// the widget tree. Callbacks live beside the page they serve (srvmgr.cpp,
// ctrl_actions.cpp, log_tab.cpp) and only read widgets, call GUI-free code
// from unix/core or unix/logreport, and show the result, messages through
// the one message box (message_box.h).
#pragma once

#include <X11/Intrinsic.h>

#include <string>

#include "app_shell.h"

// Main form; its width and height are the geometry kept in the settings file.
extern Widget formbase;
// The frames of the two pages; exactly one is managed at a time.
extern Widget framectrl, framelog;

// "Server Control" page: the four path fields, the status line, the buttons.
extern Widget ctrlservertext, ctrlquerytext, ctrllictext, ctrllogtext;
extern Widget ctrlstatuslab;
extern Widget ctrlrefreshbtn, ctrlquerybtn, ctrlstartbtn, ctrlstopbtn;

// "Server Log" page: log chooser, file label, status label, buttons, report.
extern Widget logtabfileload, logtabfilelab, logtabrefresh, logtabstartlab;
extern Widget logtabsave, logtablist;

// The class of the manager's X resources, and the name of their file.
inline constexpr const char *kApplicationClass = "ServerManager";

// Adds the X resources of the file ServerManager in the program directory
// of `invocation` to those of `shell`'s display when the toolkit found no
// application defaults file of the class (an unpacked folder, a build
// tree): the fonts of the package wherever the manager lies. Resources
// read already (the user's, -xrm) win. Call before BuildWidgetTree.
void LoadResourcesBesideProgram(Widget shell, const char *invocation);

// Builds the whole widget tree under the application shell `shell`, which
// becomes `toplevel`. Leaves `formbase` and `framelog` unmanaged.
void BuildWidgetTree(Widget shell);

// Resolves the program directory from the invocation name, loads the
// settings file (or the defaults) and runs the first status refresh.
void Init(const char *invocation);

// Manages the main form, places the shell where the settings file put it
// (kept on the screen) and realizes it: the window shows.
void ShowMainWindow();

// The program directory, ending in "/"; set by Init.
const char *ProgramDirectory();

// Main window (srvmgr.cpp).
void OKCB(Widget w, XtPointer client_data, XtPointer call_data);
void CancelCB(Widget w, XtPointer client_data, XtPointer call_data);
void ServerCtrlTabCB(Widget w, XtPointer client_data, XtPointer call_data);
void ServerLogTabCB(Widget w, XtPointer client_data, XtPointer call_data);
void CtrlRefreshCB(Widget w, XtPointer client_data, XtPointer call_data);

// Server Control page actions (ctrl_actions.cpp).
void GetServerCB(Widget w, XtPointer client_data, XtPointer call_data);
void GetQueryCB(Widget w, XtPointer client_data, XtPointer call_data);
void GetLicCB(Widget w, XtPointer client_data, XtPointer call_data);
void GetLogCB(Widget w, XtPointer client_data, XtPointer call_data);
void SetFileCB(Widget w, XtPointer client_data, XtPointer call_data);
void ViewFileCB(Widget w, XtPointer client_data, XtPointer call_data);
void ViewFileDialog(Widget parent, const char *text);
void CtrlStartCB(Widget w, XtPointer client_data, XtPointer call_data);
void CtrlStopCB(Widget w, XtPointer client_data, XtPointer call_data);
void CtrlQueryCB(Widget w, XtPointer client_data, XtPointer call_data);

// Server Log page actions and the report list (log_tab.cpp).
void LogFileCB(Widget w, XtPointer client_data, XtPointer call_data);
void LogFileOKCB(Widget w, XtPointer client_data, XtPointer call_data);
void LogRefreshCB(Widget w, XtPointer client_data, XtPointer call_data);
void LogSaveasCB(Widget w, XtPointer client_data, XtPointer call_data);
void LogSaveasOKCB(Widget w, XtPointer client_data, XtPointer call_data);
void OverwriteYesCB(Widget w, XtPointer client_data, XtPointer call_data);
// Makes `path` the Server Log page's file, shown in `logtabfilelab`.
void SetLogTabFile(const std::string &path);
// Shows the page's file in `logtabfilelab`, shortened to the label's width.
void ShowLogTabFile();
// Event handler of `logtabfilelab`: a new width shows the file anew.
void LogTabFileLabelEH(Widget w, XtPointer client_data, XEvent *event, Boolean *go_on);
// Releases the usage records (and stops listing them); does nothing when
// there are none.
void FreeLogList();
// Cancels the Server Log page's reading, if one runs: its result is
// dropped and the report stays as it was. Returns at once.
void CancelLogReading();
// Cancels the reading and waits for its threads: before the process ends.
void EndLogReading();
