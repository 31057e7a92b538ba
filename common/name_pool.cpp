#include "name_pool.h"

#include <cstring>

namespace kiv {

namespace {

uint64_t Load64(const unsigned char *at) {
  uint64_t word;
  std::memcpy(&word, at, 8);
  return word;
}

uint64_t Load32(const unsigned char *at) {
  uint32_t word;
  std::memcpy(&word, at, 4);
  return word;
}

// The product of two words in 128 bits, its halves folded into one: every
// bit of either word reaches the middle bits of the product, and the fold
// brings the high half's down to the low bits that tables index by.
uint64_t MultiplyFold(uint64_t a, uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

// Odd constants with about as many one bits as zero bits, spread evenly.
constexpr uint64_t kSeed = 0x2D358DCCAA6C78A5ull;
constexpr uint64_t kFirst = 0x8BB84B93962EACC9ull;
constexpr uint64_t kSecond = 0x4B33A62ED433D4A3ull;
constexpr uint64_t kLength = 0x4D5A2DA51DE1AA47ull;

}  // namespace

// Built as wyhash is: the text's bytes go in as two words (sixteen bytes
// at a time, each pair folded into the state), read in overlapping loads
// that cover every byte without a copy of their length; the last pair is
// multiplied into 128 bits and both halves are folded once more with the
// length. Every output bit then depends on every input byte, whatever the
// length: names that share their first bytes (user001, user002) spread
// over a table's slots as random ones would.
uint64_t NameHash(std::string_view text) {
  const size_t size = text.size();
  const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
  uint64_t state = kSeed;
  uint64_t a = 0, b = 0;
  if (size <= 16) {
    if (size >= 8) {
      a = Load64(bytes);
      b = Load64(bytes + size - 8);
    } else if (size >= 4) {
      a = Load32(bytes);
      b = Load32(bytes + size - 4);
    } else if (size > 0) {
      a = uint64_t{bytes[0]} << 16 | uint64_t{bytes[size / 2]} << 8 | bytes[size - 1];
    }
  } else {
    size_t at = 0;
    for (; size - at > 16; at += 16) state = MultiplyFold(Load64(bytes + at) ^ kFirst, Load64(bytes + at + 8) ^ state);
    a = Load64(bytes + size - 16);
    b = Load64(bytes + size - 8);
  }
  const unsigned __int128 product = static_cast<unsigned __int128>(a ^ kFirst) * (b ^ state ^ kSecond);
  return MultiplyFold(static_cast<uint64_t>(product) ^ kLength ^ size, static_cast<uint64_t>(product >> 64) ^ kFirst);
}

}  // namespace kiv
