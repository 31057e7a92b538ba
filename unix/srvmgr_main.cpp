// kiv_mgr: the KIV License Server Manager for X11.
#include <Xm/Text.h>
#include <Xm/Xm.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kiv_version.h"
#include "manager_command_line.h"
#include "process_status.h"
#include "srvmgr.h"
#include "window_icon.h"

namespace {

const char kUsage[] =
    "usage: kiv_mgr [X toolkit options]\n"
    "       kiv_mgr --help | --version\n"
    "The KIV License Server Manager: starts, stops and queries the license\n"
    "server and turns its log into a usage report. It keeps its four paths and\n"
    "its window geometry in kiv_lsrv.bin in the directory it was started from,\n"
    "whose kiv_lsrv, kiv_query, kiv.lic and server.log are its default paths.\n"
    "Takes the standard X toolkit options (-display, -geometry, -xrm...) and\n"
    "X resources of the class ServerManager.\n";

// Prints `text` on standard output and gives the exit status.
int Answer(const std::string &text) {
  std::fputs(text.c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  // The status check looks for the server's name in the process list; a
  // manager carrying that name would be taken for the server.
  const std::string server_name(kiv::unix::kServerProcessName);
  if (argc > 0 && argv[0] != nullptr && std::strstr(argv[0], server_name.c_str()) != nullptr) {
    std::fprintf(stderr, "The license server manager name cannot include string of %s\n", server_name.c_str());
    return 0;
  }

  switch (kiv::unix::ReadManagerRequest(argc, argv)) {
    case kiv::unix::ManagerRequest::kShowHelp:
      return Answer(kUsage);
    case kiv::unix::ManagerRequest::kShowVersion:
      return Answer(kiv::VersionText("kiv_mgr"));
    case kiv::unix::ManagerRequest::kRunWindow:
      break;
  }

  XtAppContext app;
  Widget shell = XtVaAppInitialize(&app, kApplicationClass, nullptr, 0, &argc, argv, nullptr, XmNtitle,
                                   "KIV License Server Manager", nullptr);
  // What the toolkit did not take is not an option of ours either.
  if (argc > 1) {
    std::fprintf(stderr, "kiv_mgr: unknown option '%s'\nTry 'kiv_mgr --help'.\n", argv[1]);
    return 2;
  }
  LoadResourcesBesideProgram(shell, argv[0]);
  BuildWidgetTree(shell);
  Init(argv[0]);
  ShowMainWindow();
  SetWindowIcon(toplevel);
  for (Widget field : {ctrlservertext, ctrlquerytext, ctrllictext, ctrllogtext})
    XmTextShowPosition(field, XmTextGetLastPosition(field));
  XtAppMainLoop(app);
  return 0;
}
