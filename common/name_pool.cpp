#include "name_pool.h"

#include <cstring>

namespace kiv {

NamePool::NamePool() { Clear(); }

void NamePool::Clear() {
  chars_.clear();
  spans_.clear();
  slots_.assign(64, 0);
  Intern({});
}

// Eight bytes at a time, each word mixed by a multiply.
uint64_t NamePool::Hash(std::string_view text) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ text.size();
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    h = (h ^ word) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  uint64_t tail = 0;
  if (i < text.size()) std::memcpy(&tail, text.data() + i, text.size() - i);
  h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 29);
}

std::string_view NamePool::Name(uint32_t number) const {
  const Span &span = spans_.at(number);
  return std::string_view(chars_.data() + span.offset, span.length);
}

void NamePool::Grow() {
  std::vector<uint32_t> bigger(slots_.size() * 2, 0);
  const size_t mask = bigger.size() - 1;
  for (uint32_t number = 0; number < spans_.size(); ++number) {
    size_t slot = Hash(Name(number)) & mask;
    while (bigger[slot] != 0) slot = (slot + 1) & mask;
    bigger[slot] = number + 1;
  }
  slots_.swap(bigger);
}

bool NamePool::Find(std::string_view name, uint32_t &number) const {
  const size_t mask = slots_.size() - 1;
  for (size_t slot = Hash(name) & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
    if (Name(slots_[slot] - 1) == name) {
      number = slots_[slot] - 1;
      return true;
    }
  }
  return false;
}

uint32_t NamePool::Intern(std::string_view name) { return Intern(name, Hash(name)); }

uint32_t NamePool::Intern(std::string_view name, uint64_t hash) {
  const size_t mask = slots_.size() - 1;
  size_t slot = hash & mask;
  while (slots_[slot] != 0) {
    const uint32_t number = slots_[slot] - 1;
    if (Name(number) == name) return number;
    slot = (slot + 1) & mask;
  }
  const uint32_t number = static_cast<uint32_t>(spans_.size());
  spans_.push_back({static_cast<uint32_t>(chars_.size()), static_cast<uint32_t>(name.size())});
  chars_.append(name);
  slots_[slot] = number + 1;
  if (spans_.size() * 2 > slots_.size()) Grow();
  return number;
}

}  // namespace kiv
