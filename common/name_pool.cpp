#include "name_pool.h"

#include <cstring>

namespace kiv {

// Eight bytes at a time, each word mixed by a multiply; the last one to
// seven bytes are read in two overlapping loads (or three single bytes),
// which cover every byte, rather than by a copy of their length.
uint64_t NameHash(std::string_view text) {
  const size_t size = text.size();
  const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
  uint64_t h = 0x9E3779B97F4A7C15ull ^ size;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    h = (h ^ word) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  const size_t rest = size - i;
  uint64_t tail = 0;
  if (rest >= 4) {
    uint32_t low, high;
    std::memcpy(&low, bytes + i, 4);
    std::memcpy(&high, bytes + i + rest - 4, 4);
    tail = low | uint64_t{high} << 32;
  } else if (rest > 0) {
    tail = bytes[i] | uint64_t{bytes[i + rest / 2]} << 8 | uint64_t{bytes[i + rest - 1]} << 16;
  }
  h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 29);
}

}  // namespace kiv
