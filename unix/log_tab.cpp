// Server Log page actions. Being written: bound but inactive for now.
#include "srvmgr.h"

void LogFileCB(Widget, XtPointer, XtPointer) {}
void LogFileOKCB(Widget, XtPointer, XtPointer) {}
void LogRefreshCB(Widget, XtPointer, XtPointer) {}
void LogSaveasCB(Widget, XtPointer, XtPointer) {}
void LogSaveasOKCB(Widget, XtPointer, XtPointer) {}
void OverwriteYesCB(Widget, XtPointer, XtPointer) {}
void FreeLogList() {}
