// kiv_mgr: the KIV License Server Manager for X11.
#include <Xm/Text.h>
#include <Xm/Xm.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "process_status.h"
#include "srvmgr.h"

int main(int argc, char **argv) {
  // The status check looks for the server's name in the process list; a
  // manager carrying that name would be taken for the server.
  const std::string server_name(kServerProcessName);
  if (argc > 0 && argv[0] != nullptr && std::strstr(argv[0], server_name.c_str()) != nullptr) {
    std::fprintf(stderr, "The license server manager name cannot include string of %s\n",
                 server_name.c_str());
    return 0;
  }

  XtAppContext app;
  Widget shell = XtVaAppInitialize(&app, "ServerManager", nullptr, 0, &argc, argv, nullptr,
                                   XmNtitle, "KIV License Server Manager", nullptr);
  BuildWidgetTree(shell);
  Init(argv[0]);
  XtManageChild(formbase);
  XtRealizeWidget(toplevel);
  for (Widget field : {ctrlservertext, ctrlquerytext, ctrllictext, ctrllogtext})
    XmTextShowPosition(field, XmTextGetLastPosition(field));
  XtAppMainLoop(app);
  return 0;
}
