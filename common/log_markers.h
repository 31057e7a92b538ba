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

// Where the line feeds of a whole block of log bytes stand and which
// markers each line ended by one of them holds, found in one pass, so that
// a reading can classify each line of the block without searching it
// again.
class MarkerIndex {
 public:
  // Blocks must be shorter than 2^29 bytes.
  void Build(const PaddedBytes &block);
  // Whether the index is of `block` (for the checks of debug builds).
  bool IsOf(const PaddedBytes &block) const { return block.data() == data_ && block.size() == size_; }

  // Offsets of the block's line feeds, in order.
  const uint32_t *LineFeeds() const { return line_feeds_.get(); }
  size_t LineFeedCount() const { return line_feed_count_; }
  // The markers of the line that ends at LineFeeds()[k] and begins after
  // the line feed before it (or where the block begins; a marker that
  // would begin before the block is not counted): those of FindMarkers on
  // its text. A piece of the line, or the line cut short at a zero byte,
  // needs FindMarkers of its own.
  uint8_t LineMarkers(size_t k) const {
    assert(k < line_feed_count_);
    return line_markers_[k];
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
  std::unique_ptr<uint8_t[]> line_markers_;  // one more: the line after the last line feed
  size_t capacity_ = 0;
  const char *data_ = nullptr;  // the block
  size_t size_ = 0;
  size_t line_feed_count_ = 0;
};

}  // namespace kiv
