// The markers by which both readings of the server log recognise a line,
// in the order in which a line is tested against them, and the search for
// them.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "padded_bytes.h"

namespace kiv {

enum LogMarker : uint8_t {
  kMarkStart = 1 << 0,       // "Start at     :"
  kMarkShutdown = 1 << 1,    // "server shutdown @ "
  kMarkAuthorized = 1 << 2,  // "Authorized"
  kMarkRequest = 1 << 3,     // "processing request"
  kMarkExpired = 1 << 4,     // "has expired! ["
  kMarkWaiting = 1 << 5,     // "waiting for request"
  kMarkClient = 1 << 6,      // "client "
  kMarkApp = 1 << 7,         // "<app: "
};

inline constexpr std::string_view kStartMarker = "Start at     :";
inline constexpr std::string_view kShutdownMarker = "server shutdown @ ";
inline constexpr std::string_view kAuthorizedMarker = "Authorized";
inline constexpr std::string_view kRequestMarker = "processing request";
inline constexpr std::string_view kExpiredMarker = "has expired! [";
inline constexpr std::string_view kWaitingMarker = "waiting for request";
inline constexpr std::string_view kClientMarker = "client ";
inline constexpr std::string_view kAppMarker = "<app: ";

// The length of each marker, by its bit number.
inline constexpr size_t kMarkerSizes[8] = {
    kStartMarker.size(),   kShutdownMarker.size(), kAuthorizedMarker.size(), kRequestMarker.size(),
    kExpiredMarker.size(), kWaitingMarker.size(),  kClientMarker.size(),     kAppMarker.size(),
};

// The set of markers found anywhere in `line` (case-sensitive), as a
// combination of LogMarker bits.
uint8_t FindMarkers(std::string_view line);

// The ways MarkerIndex::Build searches a block: a byte at a time, or
// sixteen or thirty-two at a time with the processor's vector unit. All
// give the same index; each binary holds every one its architecture has
// (x86-64: all three), so that the tests can run each.
enum class MarkerScan : uint8_t { kBytes, kSse2, kAvx2 };
inline constexpr MarkerScan kMarkerScans[] = {MarkerScan::kBytes, MarkerScan::kSse2, MarkerScan::kAvx2};

// "bytes", "sse2", "avx2".
const char *MarkerScanName(MarkerScan scan);
// Whether this binary holds `scan` and this processor can run it.
bool CanRunMarkerScan(MarkerScan scan);
// The scan that Build uses: the one the environment variable
// KIV_MARKER_SCAN names ("bytes", "sse2", "avx2"), read once, when this
// processor can run it; else the fastest that it can run.
MarkerScan ActiveMarkerScan();
// Makes Build use `scan` from now on, in every thread (for tests). Returns
// false and changes nothing when this processor cannot run it.
bool UseMarkerScan(MarkerScan scan);

// Where the line feeds and the markers of a whole block of log bytes stand,
// found in one pass, so that a reading can classify each line of the block
// without searching it again.
class MarkerIndex {
 public:
  // Blocks must be shorter than 2^29 bytes.
  void Build(const PaddedBytes &block);
  // Whether the index is of `block` (for the checks of debug builds).
  bool IsOf(const PaddedBytes &block) const { return block.data() == data_ && block.size() == size_; }

  // Offsets of the block's line feeds, in order.
  const uint32_t *LineFeeds() const { return line_feeds_.get(); }
  size_t LineFeedCount() const { return line_feed_count_; }

  // The markers that lie wholly within [begin, end) of the block. Calls
  // must come in order of position, for ranges that do not overlap. Inline:
  // a reading asks once for every line.
  uint8_t MarkersIn(size_t begin, size_t end) {
    assert(begin <= end && end <= size_);
#ifndef NDEBUG
    assert(begin >= asked_up_to_);
    asked_up_to_ = end;
#endif
    // Hits are in the order of their anchors, which lie inside their
    // markers, so the starts of markers near each other may come out of
    // order: a hit past one that starts at `end` or later lies beyond the
    // range (its anchor does), and one that starts before `begin` is
    // skipped.
    while (next_hit_ < hit_count_ && hits_[next_hit_] / 8 < begin) ++next_hit_;
    uint8_t found = 0;
    for (; next_hit_ < hit_count_ && hits_[next_hit_] / 8 < end; ++next_hit_) {
      const size_t start = hits_[next_hit_] / 8, bit = hits_[next_hit_] % 8;
      if (start >= begin && start + kMarkerSizes[bit] <= end) found |= static_cast<uint8_t>(1u << bit);
    }
    return found;
  }

 private:
  template <typename Scan>
  void BuildWith(const char *data, size_t size, Scan scan);
  void BuildBytes(const char *data, size_t size);
  void BuildSse2(const char *data, size_t size);
  void BuildAvx2(const char *data, size_t size);

  // Sized for the largest block seen, left uninitialised: only the first
  // counts are written and read, so only the pages they use are touched.
  std::unique_ptr<uint32_t[]> line_feeds_;
  std::unique_ptr<uint32_t[]> hits_;  // offset * 8 + marker number, by the anchor's offset
  size_t capacity_ = 0;
  const char *data_ = nullptr;  // the block
  size_t size_ = 0;
#ifndef NDEBUG
  size_t asked_up_to_ = 0;  // the end of the last range asked for
#endif
  size_t line_feed_count_ = 0;
  size_t hit_count_ = 0;
  size_t next_hit_ = 0;
};

}  // namespace kiv
