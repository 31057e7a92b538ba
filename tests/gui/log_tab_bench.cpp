// Benchmark of the Server Log tab: how long a Refresh takes to read a log
// and show its report on the real widget tree. Run under an X server:
// log_tab_bench LOGFILE. Prints the rows listed and the milliseconds from
// pressing "Refresh" until the window has handled every resulting event.
#include <Xm/List.h>
#include <Xm/Xm.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "srvmgr.h"
#include "xm_util.h"

namespace {

void ProcessPending(XtAppContext app) {
  XSync(XtDisplay(toplevel), False);
  while (XtAppPending(app) != 0) XtAppProcessEvent(app, XtIMAll);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: log_tab_bench LOGFILE\n");
    return 2;
  }
  char dir[] = "/tmp/kiv_tab_bench_XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  std::string invocation = std::string(dir) + "/kiv_mgr";
  int toolkit_argc = 1;
  char *toolkit_argv[] = {invocation.data(), nullptr};
  XtAppContext app;
  Widget shell = XtVaAppInitialize(&app, "ServerManager", nullptr, 0, &toolkit_argc, toolkit_argv, nullptr, nullptr);
  BuildWidgetTree(shell);
  Init(invocation.c_str());
  ShowMainWindow();
  XtUnmanageChild(framectrl);
  XtManageChild(framelog);
  ProcessPending(app);

  double best = 0;
  int rows = 0;
  for (int run = 0; run < 3; ++run) {
    SetLogTabFile(argv[1]);
    const auto begin = std::chrono::steady_clock::now();
    XtCallCallbacks(logtabrefresh, XmNactivateCallback, nullptr);
    ProcessPending(app);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    if (run == 0 || ms < best) best = ms;
    XtVaGetValues(logtablist, XmNitemCount, &rows, nullptr);
  }
  std::printf("%d %.0f\n", rows, best);
  rmdir(dir);
  return 0;
}
