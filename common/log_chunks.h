// Moving log bytes and report text in large chunks, for both readings.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "padded_bytes.h"

namespace kiv {

// Hands bytes on in slices that the marker index can take, each copied to
// a buffer that pads it.
class PaddedSlicer {
 public:
  static constexpr size_t kSliceBytes = 1 << 16;
  static_assert(kSliceBytes < (1u << 29), "marker offsets must fit the index");

  template <typename Feed>
  void Slice(std::string_view bytes, Feed feed) {
    if (!slice_) slice_ = std::make_unique<PaddedBuffer>(kSliceBytes);
    while (!bytes.empty()) {
      const size_t take = bytes.size() < kSliceBytes ? bytes.size() : kSliceBytes;
      std::memcpy(slice_->Data(), bytes.data(), take);
      feed(slice_->Bytes(0, take));
      bytes.remove_prefix(take);
    }
  }

 private:
  std::unique_ptr<PaddedBuffer> slice_;
};

// Writes to `out` what `append(buffer, item)` adds for each of `items`, in
// writes of about 64 KiB. False when a write, or the final flush, failed.
template <typename Items, typename Append>
bool WriteInChunks(std::FILE *out, const Items &items, Append append) {
  constexpr size_t kFlushAt = 1 << 16;
  std::string buffer;
  buffer.reserve(2 * kFlushAt);
  bool written = true;
  auto flush = [&] {
    if (!buffer.empty() && std::fwrite(buffer.data(), 1, buffer.size(), out) != buffer.size()) written = false;
    buffer.clear();
  };
  for (const auto &item : items) {
    append(buffer, item);
    if (buffer.size() >= kFlushAt) flush();
  }
  flush();
  return written && std::fflush(out) == 0 && !std::ferror(out);
}

}  // namespace kiv
