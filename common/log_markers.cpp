#include "log_markers.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KIV_HAVE_X86_SCANS 1
#else
#define KIV_HAVE_X86_SCANS 0
#endif

namespace kiv {
namespace {

constexpr std::array<std::string_view, 8> kMarkers = {
    kStartMarker,   kShutdownMarker, kAuthorizedMarker, kRequestMarker,
    kExpiredMarker, kWaitingMarker,  kClientMarker,     kAppMarker,
};

// For each byte value, the markers whose first (second) byte it is.
struct ByteTables {
  std::array<uint8_t, 256> first{};
  std::array<uint8_t, 256> second{};
};

constexpr ByteTables MakeByteTables() {
  ByteTables tables{};
  for (size_t i = 0; i < kMarkers.size(); ++i) {
    tables.first[static_cast<unsigned char>(kMarkers[i][0])] |= static_cast<uint8_t>(1u << i);
    tables.second[static_cast<unsigned char>(kMarkers[i][1])] |= static_cast<uint8_t>(1u << i);
  }
  return tables;
}

constexpr ByteTables kBytes = MakeByteTables();

// The markers that may start at `at`, judged by its first two bytes.
uint8_t Candidates(const unsigned char *at) { return kBytes.first[at[0]] & kBytes.second[at[1]]; }

bool MarkerAt(const unsigned char *at, size_t room, std::string_view marker) {
  return marker.size() <= room && std::memcmp(at, marker.data(), marker.size()) == 0;
}

}  // namespace

uint8_t FindMarkers(std::string_view line) {
  uint8_t found = 0;
  const auto *bytes = reinterpret_cast<const unsigned char *>(line.data());
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    uint8_t candidates = static_cast<uint8_t>(Candidates(bytes + i) & ~found);
    while (candidates != 0) {
      const int bit = __builtin_ctz(candidates);
      candidates &= static_cast<uint8_t>(candidates - 1);
      if (MarkerAt(bytes + i, line.size() - i, kMarkers[bit])) found |= static_cast<uint8_t>(1u << bit);
    }
  }
  return found;
}

namespace {

// Each marker is found through a pair of its bytes that is rare in a
// server log (its "anchor"), at this offset in it, then compared whole.
constexpr std::array<size_t, 8> kAnchorOffsets = {
    12,  // "Start at     :" at " :"
    13,  // "server shutdown @ " at "wn"
    0,   // "Authorized" at "Au"
    2,   // "processing request" at "oc"
    10,  // "has expired! [" at "d!"
    0,   // "waiting for request" at "wa"
    0,   // "client " at "cl"
    0,   // "<app: " at "<a"
};

// Each marker as three little-endian words and masks, so that a marker is
// compared whole with three loads (the block's padding makes room for
// reading past a short marker).
struct MarkerWords {
  uint64_t words[3];
  uint64_t masks[3];
};

constexpr std::array<MarkerWords, 8> MakeMarkerWords() {
  std::array<MarkerWords, 8> all{};
  for (size_t k = 0; k < kMarkers.size(); ++k) {
    for (size_t i = 0; i < kMarkers[k].size(); ++i) {
      all[k].words[i / 8] |= uint64_t{static_cast<unsigned char>(kMarkers[k][i])} << (8 * (i % 8));
      all[k].masks[i / 8] |= uint64_t{0xFF} << (8 * (i % 8));
    }
  }
  return all;
}

constexpr std::array<MarkerWords, 8> kMarkerWords = MakeMarkerWords();

inline uint64_t LoadLittleEndian(const unsigned char *at) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint64_t word;
  std::memcpy(&word, at, 8);
  return word;
#else
  uint64_t word = 0;
  for (int i = 7; i >= 0; --i) word = word << 8 | at[i];
  return word;
#endif
}

inline bool WholeMarkerAt(const unsigned char *at, int marker) {
  const MarkerWords &m = kMarkerWords[static_cast<size_t>(marker)];
  const uint64_t differ = ((LoadLittleEndian(at) ^ m.words[0]) & m.masks[0]) |
                          ((LoadLittleEndian(at + 8) ^ m.words[1]) & m.masks[1]) |
                          ((LoadLittleEndian(at + 16) ^ m.words[2]) & m.masks[2]);
  return differ == 0;
}

// Byte `i` (0 or 1) of marker `k`'s anchor: every scan's tables are made
// from these.
constexpr unsigned char AnchorByte(size_t k, size_t i) {
  return static_cast<unsigned char>(kMarkers[k][kAnchorOffsets[k] + i]);
}

// For each byte value, the markers whose anchor begins (ends) with it.
constexpr ByteTables MakeAnchorTables() {
  ByteTables tables{};
  for (size_t k = 0; k < kMarkers.size(); ++k) {
    tables.first[AnchorByte(k, 0)] |= static_cast<uint8_t>(1u << k);
    tables.second[AnchorByte(k, 1)] |= static_cast<uint8_t>(1u << k);
  }
  return tables;
}

constexpr ByteTables kAnchorBytes = MakeAnchorTables();

constexpr bool AnchorsDiffer() {
  for (size_t k = 0; k < kMarkers.size(); ++k) {
    for (size_t j = 0; j < k; ++j) {
      if (AnchorByte(k, 0) == AnchorByte(j, 0) && AnchorByte(k, 1) == AnchorByte(j, 1)) return false;
    }
  }
  return true;
}
static_assert(AnchorsDiffer(), "a position must be the anchor of one marker at most");

// Each scan gives, for `Scan::kWidth` positions from `at`, the mask of
// line feeds and the mask of positions where some marker's anchor stands.

// One position at a time.
struct ByteScan {
  static constexpr size_t kWidth = 1;
  void operator()(const unsigned char *at, uint32_t &feeds, uint32_t &anchors) const {
    feeds = at[0] == '\n';
    anchors = (kAnchorBytes.first[at[0]] & kAnchorBytes.second[at[1]]) != 0;
  }
};

#if KIV_HAVE_X86_SCANS
// Sixteen positions at a time, each anchor compared as a pair of bytes.
struct Sse2Scan {
  static constexpr size_t kWidth = 16;
  void operator()(const unsigned char *at, uint32_t &feeds, uint32_t &anchors) const {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + 1));
    __m128i any = _mm_setzero_si128();
    for (size_t k = 0; k < kMarkers.size(); ++k) {
      const __m128i first = _mm_set1_epi8(static_cast<char>(AnchorByte(k, 0)));
      const __m128i second = _mm_set1_epi8(static_cast<char>(AnchorByte(k, 1)));
      any = _mm_or_si128(any, _mm_and_si128(_mm_cmpeq_epi8(here, first), _mm_cmpeq_epi8(next, second)));
    }
    feeds = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, _mm_set1_epi8('\n'))));
    anchors = static_cast<uint32_t>(_mm_movemask_epi8(any));
  }
};

// For the vector search: per low and per high half of a byte value, the
// markers whose anchor begins (ends) with a byte of that half, twice over
// for the two lanes of a byte shuffle. A byte is a marker's anchor byte
// exactly when both its halves name that marker.
struct NibbleTables {
  alignas(32) uint8_t first_low[32] = {};
  alignas(32) uint8_t first_high[32] = {};
  alignas(32) uint8_t second_low[32] = {};
  alignas(32) uint8_t second_high[32] = {};
};

constexpr NibbleTables MakeNibbleTables() {
  NibbleTables tables{};
  for (size_t k = 0; k < kMarkers.size(); ++k) {
    const unsigned char first = AnchorByte(k, 0), second = AnchorByte(k, 1);
    const auto bit = static_cast<uint8_t>(1u << k);
    for (size_t lane = 0; lane < 32; lane += 16) {
      tables.first_low[lane + (first & 15)] |= bit;
      tables.first_high[lane + (first >> 4)] |= bit;
      tables.second_low[lane + (second & 15)] |= bit;
      tables.second_high[lane + (second >> 4)] |= bit;
    }
  }
  return tables;
}

constexpr NibbleTables kNibbles = MakeNibbleTables();

// The markers each of 32 bytes could be the given anchor byte of.
__attribute__((target("avx2"))) inline __m256i MarkersOf(__m256i bytes, const uint8_t *low_table,
                                                         const uint8_t *high_table) {
  const __m256i low_half = _mm256_set1_epi8(0x0f);
  const __m256i low = _mm256_and_si256(bytes, low_half);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), low_half);
  return _mm256_and_si256(_mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i *>(low_table)), low),
                          _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i *>(high_table)), high));
}

// Thirty-two positions at a time, the anchors' bytes looked up by their
// halves in four byte shuffles.
struct Avx2Scan {
  static constexpr size_t kWidth = 32;
  __attribute__((target("avx2"))) void operator()(const unsigned char *at, uint32_t &feeds, uint32_t &anchors) const {
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + 1));
    const __m256i candidates = _mm256_and_si256(MarkersOf(here, kNibbles.first_low, kNibbles.first_high),
                                                MarkersOf(next, kNibbles.second_low, kNibbles.second_high));
    feeds = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(here, _mm256_set1_epi8('\n'))));
    anchors = ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(candidates, _mm256_setzero_si256())));
  }
};
#endif

MarkerScan FastestMarkerScan() {
#if KIV_HAVE_X86_SCANS
  if (__builtin_cpu_supports("avx2")) return MarkerScan::kAvx2;
  return MarkerScan::kSse2;
#else
  return MarkerScan::kBytes;
#endif
}

// The scan in use; set once from the environment, then only by tests.
std::atomic<MarkerScan> &ChosenMarkerScan() {
  static std::atomic<MarkerScan> chosen = [] {
    if (const char *name = std::getenv("KIV_MARKER_SCAN")) {
      for (MarkerScan scan : kMarkerScans) {
        if (std::strcmp(name, MarkerScanName(scan)) == 0 && CanRunMarkerScan(scan)) return scan;
      }
    }
    return FastestMarkerScan();
  }();
  return chosen;
}

}  // namespace

const char *MarkerScanName(MarkerScan scan) {
  switch (scan) {
    case MarkerScan::kBytes:
      return "bytes";
    case MarkerScan::kSse2:
      return "sse2";
    case MarkerScan::kAvx2:
      return "avx2";
  }
  return "";
}

bool CanRunMarkerScan(MarkerScan scan) {
  switch (scan) {
    case MarkerScan::kBytes:
      return true;
    case MarkerScan::kSse2:
      return KIV_HAVE_X86_SCANS;
    case MarkerScan::kAvx2:
#if KIV_HAVE_X86_SCANS
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
  }
  return false;
}

MarkerScan ActiveMarkerScan() { return ChosenMarkerScan().load(std::memory_order_relaxed); }

bool UseMarkerScan(MarkerScan scan) {
  if (!CanRunMarkerScan(scan)) return false;
  ChosenMarkerScan().store(scan, std::memory_order_relaxed);
  return true;
}

template <typename Scan>
inline __attribute__((always_inline)) void MarkerIndex::BuildWith(const char *data, size_t size, Scan scan) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(data);
  uint32_t *const first_feed = line_feeds_.get();
  uint32_t *feeds_out = first_feed;
  uint8_t *const markers = line_markers_.get();
  markers[0] = 0;
  // A candidate is a position where some marker's anchor stands; the
  // marker is the line's when the whole marker stands around it (a marker
  // that would begin before the block is left out, and one that would run
  // past it belongs to the line after the last line feed, which the index
  // leaves to the reading). A marker holds no line feed, so its line is
  // that of its anchor: the one after the line feeds before the anchor.
  for (size_t i = 0; i < size; i += Scan::kWidth) {
    uint32_t feeds = 0, anchors = 0;
    scan(bytes + i, feeds, anchors);
    if (size - i < Scan::kWidth) {
      const uint32_t inside = (uint32_t{1} << (size - i)) - 1;
      feeds &= inside;
      anchors &= inside;
    }
    const size_t lines_before = static_cast<size_t>(feeds_out - first_feed);
    for (uint32_t rest = feeds; rest != 0; rest &= rest - 1) {
      *feeds_out++ = static_cast<uint32_t>(i + static_cast<size_t>(__builtin_ctz(rest)));
      markers[feeds_out - first_feed] = 0;
    }
    while (anchors != 0) {
      const unsigned place = static_cast<unsigned>(__builtin_ctz(anchors));
      anchors &= anchors - 1;
      const size_t at = i + place;
      // The anchors differ, so a position is the anchor of one marker.
      const int bit = __builtin_ctz(kAnchorBytes.first[bytes[at]] & kAnchorBytes.second[bytes[at + 1]]);
      if (at >= kAnchorOffsets[bit] && WholeMarkerAt(bytes + at - kAnchorOffsets[bit], bit)) {
        const size_t line = lines_before + static_cast<size_t>(__builtin_popcount(feeds & ((1u << place) - 1)));
        markers[line] |= static_cast<uint8_t>(1u << bit);
      }
    }
  }
  line_feed_count_ = static_cast<size_t>(feeds_out - first_feed);
}

void MarkerIndex::BuildBytes(const char *data, size_t size) { BuildWith(data, size, ByteScan{}); }

#if KIV_HAVE_X86_SCANS
void MarkerIndex::BuildSse2(const char *data, size_t size) { BuildWith(data, size, Sse2Scan{}); }

__attribute__((target("avx2"))) void MarkerIndex::BuildAvx2(const char *data, size_t size) {
  BuildWith(data, size, Avx2Scan{});
}
#endif

// The scans read up to 32 bytes past the block's last place, and a whole
// marker from a place in the block (at most 24 bytes).
static_assert(PaddedBytes::kPadding >= 32, "blocks must be padded for the marker scans");

void MarkerIndex::Build(const PaddedBytes &block) {
  const char *const data = block.data();
  const size_t size = block.size();
  data_ = data;
  size_ = size;
  if (capacity_ < size + 32) {
    capacity_ = size + 32;
    line_feeds_.reset(new uint32_t[capacity_]);
    line_markers_.reset(new uint8_t[capacity_ + 1]);
  }
  switch (ActiveMarkerScan()) {
#if KIV_HAVE_X86_SCANS
    case MarkerScan::kAvx2:
      return BuildAvx2(data, size);
    case MarkerScan::kSse2:
      return BuildSse2(data, size);
#endif
    default:
      return BuildBytes(data, size);
  }
}

}  // namespace kiv
