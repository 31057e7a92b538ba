// Owners of the handles of the core's seams over the system's calls (the
// service manager, the registry, the query runner's pipes and processes),
// made of the project's one handle owner, kiv::ScopedHandle.
#pragma once

#include "scoped_handle.h"

namespace kiv::windows {

// Closes handles of the seam `Api` through that seam; 0 is none.
template <typename Api, typename SeamHandle>
struct SeamCloser {
  using Handle = SeamHandle;
  static constexpr Handle kNone = 0;
  Api *api = nullptr;
  bool IsOpen(Handle handle) const { return handle != kNone; }
  void Close(Handle handle) const { api->Close(handle); }
};

// Owns a handle of the seam `Api` and closes it through `api` when it goes
// out of scope or is reset; movable, not copyable.
template <typename Api, typename Handle = typename Api::Handle>
class OwnedSeamHandle : public kiv::ScopedHandle<SeamCloser<Api, Handle>> {
 public:
  OwnedSeamHandle(Api &api, Handle handle)
      : kiv::ScopedHandle<SeamCloser<Api, Handle>>(handle, SeamCloser<Api, Handle>{&api}) {}
};

}  // namespace kiv::windows
