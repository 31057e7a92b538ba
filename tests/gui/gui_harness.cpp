// GoogleTest comes before the X headers, whose macros clash with it.
#include <gtest/gtest.h>

#include "gui_harness.h"

#include <Xm/MessageB.h>
#include <Xm/Xm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "srvmgr.h"
#include "xm_util.h"

// Gives the GUI tests temporary directories, a forked manager and the means to press its buttons,
// run its events and read its dialog. RunManager carries failures across the fork through the
// child's exit code. The helpers that use `toplevel` work inside its body, where the widgets
// exist.
TempDir::TempDir() {
  char tmpl[] = "/tmp/kiv_gui_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) std::abort();
  path_ = tmpl;
}

// A child that leaves by _exit skips this for directories made before the fork, so the parent
// removes them once.
TempDir::~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }

namespace {

// Failed expectations of the running test so far.
int FailedParts() {
  // There is a current test just while one runs, so RunManager must be called from within a test.
  const ::testing::TestResult *result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
  int failed = 0;
  for (int i = 0; i < result->total_part_count(); ++i) failed += result->GetTestPartResult(i).failed() ? 1 : 0;
  return failed;
}

}  // namespace

void RunManager(const std::string &program_dir, const std::function<void(XtAppContext)> &body,
                const ManagerStart &start) {
  // Otherwise both processes would print what is buffered now.
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // Failures of the test before the fork are the parent's to report.
    const int failed_before = FailedParts();
    // A manager that blocks (at start-up or in a callback) fails its test
    // by SIGALRM instead of hanging the suite.
    alarm(120);
    // Set before the toolkit starts, since Xt reads it while loading the defaults. Unsetting keeps
    // the caller's own value out.
    if (start.shipped_resources)
      setenv("XAPPLRESDIR", KIV_SOURCE_DIR "/unix/", 1);
    else
      unsetenv("XAPPLRESDIR");
    std::string invocation = program_dir + "/kiv_mgr";
    std::vector<std::string> words = start.toolkit_options;
    words.insert(words.begin(), invocation);
    // Points into `words`, which must not change from here on.
    std::vector<char *> argv;
    argv.reserve(words.size() + 1);
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());
    XtAppContext app;
    Widget shell = XtVaAppInitialize(&app, kApplicationClass, nullptr, 0, &argc, argv.data(), nullptr, XmNtitle,
                                     "KIV License Server Manager", nullptr);
    // Widgets read their resources when they are created, so this comes before BuildWidgetTree.
    LoadResourcesBesideProgram(shell, invocation.c_str());
    BuildWidgetTree(shell);
    Init(invocation.c_str());
    ShowMainWindow();
    ProcessPendingEvents(app);
    body(app);
    std::fflush(nullptr);
    // Skips destructors and exit handlers, hence the flush above. With 2 failures before and 3
    // now, the code is 1.
    _exit(FailedParts() > failed_before ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "the manager's test process died with signal "
                                 << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0)
      << "expectations failed in the manager's test process (see above)";
}

void ProcessPendingEvents(XtAppContext app) {
  // Waits for the X server to handle earlier requests, so the events they cause are already
  // queued.
  XSync(XtDisplay(toplevel), False);
  while (XtAppPending(app) != 0) XtAppProcessEvent(app, XtIMAll);
}

std::string MessageDialogText() {
  Widget dialog = XtNameToWidget(toplevel, "*msg");
  if (dialog == nullptr) return {};
  XmString text = nullptr;
  XtVaGetValues(dialog, XmNmessageString, &text, nullptr);
  std::string result = XmStringToText(text);
  XmStringFree(text);
  return result;
}

// Ignores sensitivity and passes null call data.
void Press(Widget button) { XtCallCallbacks(button, XmNactivateCallback, nullptr); }

bool RunLoopUntil(const std::function<bool()> &done, std::chrono::milliseconds limit) {
  XtAppContext app = XtWidgetToApplicationContext(toplevel);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A timer wakes the loop now and then, so that the time limit is seen.
  static bool timer_set = false;
  // Checked first, so a condition that already holds succeeds without handling an event.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The timer may outlive this call, so the flag is static and at most one timer is pending.
    if (!timer_set) {
      timer_set = true;
      XtAppAddTimeOut(
          app, 100, [](XtPointer, XtIntervalId *) { timer_set = false; }, nullptr);
    }
    // Blocks until something happens; the 100 ms timer bounds that wait.
    XtAppProcessEvent(app, XtIMAll);
  }
  return true;
}

void WaitForLogTab() {
  // One minute is below RunManager's alarm of 120 seconds, which lets this message appear first.
  if (!RunLoopUntil([] { return XtIsSensitive(logtabrefresh) == True; }, std::chrono::minutes(1)))
    ADD_FAILURE() << "the Server Log page was still busy after a minute";
  ProcessPendingEvents(XtWidgetToApplicationContext(toplevel));
}

// Replaces existing content; the stream is closed on return.
void WriteFile(const std::string &path, const std::string &content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// Reads to the end instead of asking for the size, which /proc files report as 0. A file that
// cannot be opened gives "".
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
