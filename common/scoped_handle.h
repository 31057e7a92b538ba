// One owner for every kind of handle of the system: a Win32 HANDLE, SC_HANDLE
// or HKEY, a POSIX file descriptor, or a handle of one of our seams over the
// system's calls. Plain C++17, no system header: each kind brings its own.
#pragma once

#include <utility>

namespace kiv {

// Owns one handle and closes it when it goes out of scope or is reset;
// movable, not copyable. `Closer` says what a handle is and how it is closed:
//
//   using Handle = ...;                  the handle's type
//   static constexpr Handle kNone = ...; what an owner of no handle holds
//   bool IsOpen(Handle) const;           whether the handle needs closing
//   void Close(Handle) const;            closes an open handle
//
// A closer may carry what it closes through (a seam's interface); it moves
// with its handle.
template <typename Closer>
class ScopedHandle {
 public:
  using Handle = typename Closer::Handle;

  ScopedHandle() = default;
  explicit ScopedHandle(Handle handle, Closer closer = Closer()) : closer_(std::move(closer)), handle_(handle) {}
  ~ScopedHandle() { Reset(); }
  ScopedHandle(ScopedHandle &&other) noexcept : closer_(std::move(other.closer_)), handle_(other.Release()) {}
  ScopedHandle &operator=(ScopedHandle &&other) noexcept {
    if (this != &other) {
      Reset(other.Release());
      closer_ = std::move(other.closer_);
    }
    return *this;
  }
  ScopedHandle(const ScopedHandle &) = delete;
  ScopedHandle &operator=(const ScopedHandle &) = delete;

  Handle Get() const { return handle_; }
  bool IsOpen() const { return closer_.IsOpen(handle_); }
  explicit operator bool() const { return IsOpen(); }
  // Gives the handle up without closing it.
  Handle Release() { return std::exchange(handle_, Closer::kNone); }
  // Closes the handle held, if it is open, and takes `handle` in its place.
  void Reset(Handle handle = Closer::kNone) {
    if (IsOpen()) closer_.Close(handle_);
    handle_ = handle;
  }

 private:
  Closer closer_{};
  Handle handle_ = Closer::kNone;
};

}  // namespace kiv
