// Benchmark of the Server Log tab in the real window: how long the first
// visit of the tab and each "Refresh" take, from the press until the
// report is listed and the window idle, and how soon the window repaints
// what was uncovered while that runs. Run under an X server:
//   log_tab_bench [X toolkit options] LOGFILE [REFRESHES]
// Prints one line per figure: "first-visit MS", "refresh MS" (one per
// Refresh), "repaint MEDIAN_MS MAX_MS PROBES" (the window's repaints
// during all of them), "rows N" and "peak-kb KB" (the most memory the
// process held).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <Xm/Xm.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "srvmgr.h"
#include "xm_util.h"

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point begin) {
  return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

// Runs the event loop until the page is idle: its reading and listing done
// ("Refresh" sensitive again) and no event left to handle.
void WaitUntilIdle(XtAppContext app) {
  for (;;) {
    XSync(XtDisplay(toplevel), False);
    if (XtIsSensitive(logtabrefresh) == True && XtAppPending(app) == 0) return;
    XtAppProcessEvent(app, XtIMAll);
  }
}

// From a connection of its own, uncovers a part of the manager's window
// every 100 ms (a window of its own mapped over it, then unmapped) and
// measures how long the manager takes to paint it again: until the part
// shows more than its background colour.
class RepaintProbe {
 public:
  RepaintProbe(Window target, int x, int y, int width, int height)
      : target_(target), x_(x), y_(y), width_(width), height_(height), thread_([this] { Run(); }) {}
  ~RepaintProbe() {
    stop_ = true;
    thread_.join();
  }
  // The delays measured so far, in milliseconds.
  std::vector<double> Take() {
    std::vector<double> delays;
    while (!ready_) std::this_thread::yield();
    std::swap(delays, delays_);
    return delays;
  }
  void Pause(bool paused) {
    paused_ = paused;
    ready_ = false;
    while (!ready_) std::this_thread::yield();
  }

 private:
  int Colours(Display *display) {
    XImage *image = XGetImage(display, target_, x_, y_, static_cast<unsigned>(width_), static_cast<unsigned>(height_),
                              AllPlanes, ZPixmap);
    if (image == nullptr) return 0;
    std::set<unsigned long> colours;
    for (int row = 0; row < height_; ++row)
      for (int column = 0; column < width_; ++column) colours.insert(XGetPixel(image, column, row));
    XDestroyImage(image);
    return static_cast<int>(colours.size());
  }

  void Run() {
    Display *display = XOpenDisplay(nullptr);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
    Window root_x_child;
    int root_x = 0, root_y = 0;
    XTranslateCoordinates(display, target_, DefaultRootWindow(display), x_, y_, &root_x, &root_y, &root_x_child);
    Window cover = XCreateWindow(display, DefaultRootWindow(display), root_x, root_y, static_cast<unsigned>(width_),
                                 static_cast<unsigned>(height_), 0, CopyFromParent, InputOutput, CopyFromParent,
                                 CWOverrideRedirect | CWBackPixel, &attributes);
    while (!stop_) {
      ready_ = true;
      if (paused_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      XMapRaised(display, cover);
      XSync(display, False);
      XUnmapWindow(display, cover);
      XSync(display, False);
      const auto uncovered = Clock::now();
      while (Colours(display) <= 1 && MillisecondsSince(uncovered) < 5000) {
      }
      const double delay = MillisecondsSince(uncovered);
      if (!paused_) delays_.push_back(delay);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    XDestroyWindow(display, cover);
    XCloseDisplay(display);
  }

  Window target_;
  int x_, y_, width_, height_;
  std::atomic<bool> stop_{false}, paused_{true}, ready_{false};
  std::vector<double> delays_;
  std::thread thread_;
};

}  // namespace

int main(int argc, char **argv) {
  if (getenv("ARENA1")) mallopt(M_ARENA_MAX, 1);
  XInitThreads();
  XtAppContext app;
  char dir[] = "/tmp/kiv_tab_bench_XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  const std::string invocation = std::string(dir) + "/kiv_mgr";
  Widget shell = XtVaAppInitialize(&app, "ServerManager", nullptr, 0, &argc, argv, nullptr, nullptr);
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: log_tab_bench [X toolkit options] LOGFILE [REFRESHES]\n");
    return 2;
  }
  const int refreshes = argc == 3 ? std::atoi(argv[2]) : 2;
  BuildWidgetTree(shell);
  Init(invocation.c_str());
  ShowMainWindow();
  SetFieldText(ctrllogtext, argv[1]);
  WaitUntilIdle(app);

  // The probe uncovers the tab bar and the top of the page.
  Dimension width = 0;
  XtVaGetValues(toplevel, XmNwidth, &width, nullptr);
  RepaintProbe probe(XtWindow(toplevel), 0, 0, width, 60);
  std::vector<double> repaints;
  auto timed = [&](const char *what, Widget button) {
    probe.Pause(false);
    const auto begin = Clock::now();
    XtCallCallbacks(button, XmNactivateCallback, nullptr);
    WaitUntilIdle(app);
    const double ms = MillisecondsSince(begin);
    probe.Pause(true);
    const std::vector<double> delays = probe.Take();
    repaints.insert(repaints.end(), delays.begin(), delays.end());
    std::printf("%s %.0f\n", what, ms);
  };
  timed("first-visit", XtNameToWidget(toplevel, "*ServerLog"));
  for (int run = 0; run < refreshes; ++run) timed("refresh", logtabrefresh);

  std::sort(repaints.begin(), repaints.end());
  if (!repaints.empty())
    std::printf("repaint %.0f %.0f %zu\n", repaints[repaints.size() / 2], repaints.back(), repaints.size());
  int rows = 0;
  XtVaGetValues(logtablist, XmNitemCount, &rows, nullptr);
  std::printf("rows %d\n", rows);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak-kb %ld\n", usage.ru_maxrss);
  std::fflush(stdout);
  EndLogReading();
  rmdir(dir);
  return 0;
}
