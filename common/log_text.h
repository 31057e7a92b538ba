// Texts and numbers that both log readings share: the atol-like number,
// the time text and the duration text of the usage report.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kiv {

namespace detail {

// Whether the first and the last word of `size` bytes agree, which for
// sizes from one word to two covers every byte.
template <typename Word>
inline bool SameEnds(const char *a, const char *b, size_t size) {
  Word a_head, b_head, a_tail, b_tail;
  std::memcpy(&a_head, a, sizeof(Word));
  std::memcpy(&b_head, b, sizeof(Word));
  std::memcpy(&a_tail, a + size - sizeof(Word), sizeof(Word));
  std::memcpy(&b_tail, b + size - sizeof(Word), sizeof(Word));
  return ((a_head ^ b_head) | (a_tail ^ b_tail)) == 0;
}

#if defined(__SSE2__)
// The same for sizes from 16 bytes to 32, in two 16-byte loads a side.
inline bool SameEnds16(const char *a, const char *b, size_t size) {
  const __m128i head = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i *>(b)));
  const __m128i tail = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a + size - 16)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + size - 16)));
  return _mm_movemask_epi8(_mm_and_si128(head, tail)) == 0xFFFF;
}
#endif

}  // namespace detail

// Whether the `size` bytes at `a` and at `b` are the same. Runs of up to
// 32 bytes, as names and the texts searched in a line mostly are, are
// compared in two overlapping words, without a call.
inline bool SameBytes(const char *a, const char *b, size_t size) {
#if defined(__SSE2__)
  if (size > 16 && size <= 32) return detail::SameEnds16(a, b, size);
#endif
  if (size >= 8 && size <= 16) return detail::SameEnds<uint64_t>(a, b, size);
  if (size >= 4 && size < 8) return detail::SameEnds<uint32_t>(a, b, size);
  if (size < 4) {
    for (size_t i = 0; i < size; ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
  return std::memcmp(a, b, size) == 0;
}

// Position of the first `needle` in `text` at or after `from`, or npos.
// Lines of a log are short and searched many times each: sixteen places
// are tested at once by the needle's first two bytes, reading nothing
// outside `text`. Against the same search a place at a time, kiv_report
// used 5 to 13 % less processor time with it and the managers' one-thread
// reading took 14 to 18 % less time (medians of 9 to 11 interleaved runs
// on the benchmark's three logs).
inline __attribute__((always_inline)) size_t FindText(std::string_view text, std::string_view needle, size_t from = 0) {
  constexpr size_t npos = std::string_view::npos;
  if (from > text.size()) return npos;
  if (needle.empty()) return from;
  const size_t n = needle.size();
  if (text.size() - from < n) return npos;
  const char *const begin = text.data();
  const size_t last = text.size() - n;  // the last place the needle may start
  size_t at = from;
#if defined(__SSE2__)
  if (n >= 2) {
    const __m128i first = _mm_set1_epi8(needle[0]);
    const __m128i second = _mm_set1_epi8(needle[1]);
    // The sixteen places at, ..., at + 15 read bytes up to at + 16, which
    // lies inside `text` while at + 15 <= last.
    // Places from `base` on whose first two bytes match, as bits.
    auto matches = [&](size_t base) {
      const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(begin + base));
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(begin + base + 1));
      return static_cast<unsigned>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, first), _mm_cmpeq_epi8(next, second))));
    };
    auto first_whole = [&](size_t base, unsigned mask) {
      for (; mask != 0; mask &= mask - 1) {
        const size_t place = base + static_cast<size_t>(__builtin_ctz(mask));
        if (SameBytes(begin + place + 2, needle.data() + 2, n - 2)) return place;
      }
      return npos;
    };
    for (; at + 15 <= last; at += 16) {
      const size_t place = first_whole(at, matches(at));
      if (place != npos) return place;
    }
    // The places left, fewer than sixteen, as the last sixteen places of
    // all, leaving out those already tested.
    if (at <= last && last >= 15) {
      const size_t base = last - 15;
      return first_whole(base, matches(base) >> (at - base) << (at - base));
    }
  }
#endif
  for (; at <= last; ++at) {
    if (begin[at] == needle[0] && SameBytes(begin + at + 1, needle.data() + 1, n - 1)) return at;
  }
  return npos;
}

inline size_t FindChar(std::string_view text, char c, size_t from = 0) {
  if (from >= text.size()) return std::string_view::npos;
  const void *at = std::memchr(text.data() + from, c, text.size() - from);
  return at == nullptr ? std::string_view::npos : static_cast<size_t>(static_cast<const char *>(at) - text.data());
}

// Converts decimal text as atol does (leading white space, one optional
// sign, digits up to the first other character; no digits give 0) and
// holds the value to the 32-bit signed range.
int32_t LogNumber(std::string_view text);

// `later` - `earlier` as a 32-bit signed number (wrapping, as 32-bit
// arithmetic does).
int32_t Span32(int64_t later, int64_t earlier);

// Appends the duration text of a span in seconds: "%dd", "%dh", "%dm",
// "%ds" with leading zero units left out; nothing for a span of 0 or less.
void AppendDuration(std::string &out, int32_t span);
std::string DurationText(int32_t span);
// Writes the duration text at `out` (at most 16 bytes); returns the end.
char *WriteDuration(char *out, int32_t span);

// Formats times as "%02d:%02d:%02d %02d-%02d-%04d" (hours, minutes,
// seconds, month, day, year) in the local time zone, with the same text as
// localtime gives. It learns from the C library the spans of time over
// which the zone's offset from UTC stays the same and converts the times
// inside a known span by itself, so a report's many times cost a few
// library calls (each of which takes a process-wide lock), not one each.
// Make a fresh one for each report, since the time zone may change between
// reports. Not shared between threads: give each its own.
class LocalTimeFormatter {
 public:
  // Takes up the time zone as it is now (TZ, or the system's zone).
  LocalTimeFormatter();

  // Length of every time text.
  static constexpr size_t kTextSize = 19;

  void Append(std::string &out, int64_t seconds);
  std::string Text(int64_t seconds);
  // Writes the text at `out` (kTextSize bytes, no terminator); returns
  // the end.
  char *Write(char *out, int64_t seconds);

 private:
  bool OffsetOf(int64_t seconds, int64_t &offset);
  bool LearnSpan(int64_t seconds, int64_t &offset);

  // Seconds [begin, end) of UTC over which the zone's offset is `offset`.
  struct Span {
    int64_t begin = 0, end = 0, offset = 0;
  };
  static constexpr size_t kSpans = 4;
  Span spans_[kSpans];  // spans_[0] the one used last
  // The date text " %02d-%02d-%04d" of the last local day formatted.
  int64_t cached_day_ = 0;
  char date_[11] = {};
  bool day_cached_ = false;
};

}  // namespace kiv
