// Runs the real Unix manager window in a child process, so that every test
// starts from a fresh widget tree (the manager keeps its widgets in
// globals), and reports the child's test failures to the parent.
#pragma once

#include <X11/Intrinsic.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// A temporary directory, removed with everything in it when destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &Path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// How the manager is started: its X resources, as users have them from the
// package (the shipped unix/ServerManager as its application defaults) or
// none at all, and the X toolkit options on its command line.
struct ManagerStart {
  bool shipped_resources = true;
  std::vector<std::string> toolkit_options;
};

// Starts the toolkit, builds the widget tree, runs Init as if the program
// were `program_dir`/kiv_mgr, manages and realizes the window, then runs
// `body`. All of it happens in a forked child; the calling test fails when
// any expectation inside `body` failed, the child crashed, or it ran for
// more than two minutes.
void RunManager(const std::string &program_dir, const std::function<void(XtAppContext)> &body,
                const ManagerStart &start = {});

// Handles every pending event, so that what a callback changed is on screen.
void ProcessPendingEvents(XtAppContext app);

// The text of the manager's message dialog ("msg"), or "" when none exists.
std::string MessageDialogText();

// Presses a push button: runs its activate callbacks as a click would.
void Press(Widget button);

// Runs the event loop (events, timers, inputs and work procedures) until
// `done()` holds; false when `limit` went by first.
bool RunLoopUntil(const std::function<bool()> &done, std::chrono::milliseconds limit);

// Runs the event loop until the Server Log page is idle again (its log
// read and listed, or the reading ended): until its "Refresh" is
// sensitive. Fails the test after a minute.
void WaitForLogTab();

void WriteFile(const std::string &path, const std::string &content);
std::string ReadFile(const std::string &path);
