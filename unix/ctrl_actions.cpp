// Server Control page actions. Being written: bound but inactive for now.
#include "srvmgr.h"

void GetServerCB(Widget, XtPointer, XtPointer) {}
void GetQueryCB(Widget, XtPointer, XtPointer) {}
void GetLicCB(Widget, XtPointer, XtPointer) {}
void GetLogCB(Widget, XtPointer, XtPointer) {}
void SetFileCB(Widget, XtPointer, XtPointer) {}
void ViewFileCB(Widget, XtPointer, XtPointer) {}
void ViewFileDialog(Widget, const char *) {}
void CtrlStartCB(Widget, XtPointer, XtPointer) {}
void CtrlStopCB(Widget, XtPointer, XtPointer) {}
void CtrlQueryCB(Widget, XtPointer, XtPointer) {}
