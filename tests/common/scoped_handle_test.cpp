/*
 * Checks that an owned handle is closed once, at the right moment and by the right closer. Most
 * tests use a closer that appends the handle's number to a vector, so the expected contents show
 * which closes have happened so far; the last test uses a real file descriptor.
 */
#include "scoped_handle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "lib/unique_fd.h"

namespace kiv {
namespace {

// A seam's closer: handles are numbers, 0 is none, and every close is
// written down in the log of the closer that did it.
struct LoggingCloser {
  using Handle = int;
  static constexpr int kNone = 0;
  std::vector<int> *closed = nullptr;
  bool IsOpen(int handle) const { return handle != 0; }
  void Close(int handle) const { closed->push_back(handle); }
};
using LoggedHandle = ScopedHandle<LoggingCloser>;

TEST(ScopedHandle, ClosesItsHandleOnceWhenItGoesOutOfScope) {
  std::vector<int> closed;
  { LoggedHandle handle(7, {&closed}); }
  EXPECT_EQ(closed, std::vector<int>{7});
  { LoggedHandle none(0, {&closed}); }
  EXPECT_EQ(closed, std::vector<int>{7}) << "no handle, nothing to close";
}

TEST(ScopedHandle, ReleaseGivesUpAndResetClosesTheHandleHeld) {
  // Declared before the handle, so the log still exists when the handle's destructor adds 5 to it.
  std::vector<int> closed;
  LoggedHandle handle(3, {&closed});
  EXPECT_EQ(handle.Release(), 3);
  EXPECT_FALSE(handle);
  // After Release nothing is held, so this closes nothing; the next Reset closes 4, and 3 never
  // reaches the log.
  handle.Reset(4);
  handle.Reset(5);
  EXPECT_EQ(closed, std::vector<int>{4});
  EXPECT_EQ(handle.Get(), 5);
}

TEST(ScopedHandle, MovesTheHandleAndItsCloser) {
  std::vector<int> first_log, second_log;
  LoggedHandle first(1, {&first_log});
  LoggedHandle second(2, {&second_log});
  LoggedHandle moved(std::move(first));
  EXPECT_FALSE(first.IsOpen());  // NOLINT(bugprone-use-after-move): a moved-from owner holds none
  EXPECT_EQ(moved.Get(), 1);
  second = std::move(moved);
  EXPECT_EQ(second_log, std::vector<int>{2}) << "the target's own handle is closed by its own closer";
  second.Reset();
  EXPECT_EQ(first_log, std::vector<int>{1}) << "the moved handle is closed by the closer it came with";
}

TEST(ScopedHandle, UniqueFdClosesTheDescriptor) {
  int fd = -1;
  {
    server::UniqueFd owned(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(owned.IsOpen());
    fd = owned.Get();
  }
  // fcntl fails on a descriptor that is no longer open, which proves the close.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  EXPECT_FALSE(server::UniqueFd().IsOpen());
}

}  // namespace
}  // namespace kiv
