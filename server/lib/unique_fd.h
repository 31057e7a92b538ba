#pragma once

#include <unistd.h>

#include "scoped_handle.h"

namespace kiv::server {

// Closes a POSIX file descriptor; -1 is none.
struct FdCloser {
  using Handle = int;
  static constexpr int kNone = -1;
  bool IsOpen(int fd) const { return fd >= 0; }
  void Close(int fd) const { ::close(fd); }
};

// Owns one file descriptor and closes it; movable, not copyable.
using UniqueFd = ScopedHandle<FdCloser>;

}  // namespace kiv::server
