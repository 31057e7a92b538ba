// An index from a record's key to its position in a report's record list,
// so that a commit or an expiry finds "the first record with this key"
// without walking the list. Open addressing on a 32-bit hash of the key;
// the caller compares the keys, since only it knows the records.
#pragma once

#include <cstdint>
#include <vector>

#include "large_allocator.h"

namespace kiv {

class RecordIndex {
 public:
  RecordIndex() : slots_(64, 0) {}

  // The position of the record with `hash` for which `same_key(position)`
  // holds; false when there is none.
  template <typename SameKey>
  bool Find(uint32_t hash, SameKey &&same_key, uint32_t &position) const {
    const size_t mask = slots_.size() - 1;
    for (size_t slot = hash & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
      const uint64_t entry = slots_[slot];
      if (static_cast<uint32_t>(entry >> 32) == hash && same_key(static_cast<uint32_t>(entry) - 1)) {
        position = static_cast<uint32_t>(entry) - 1;
        return true;
      }
    }
    return false;
  }

  // Starts loading the first slot that Find or Insert of `hash` looks at,
  // so that it is at hand when they come.
  void Prefetch(uint32_t hash) const { __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]); }

  // Adds a record whose key is not in the index yet.
  void Insert(uint32_t hash, uint32_t position) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    Place(slots_, uint64_t{hash} << 32 | (uint64_t{position} + 1));
    ++count_;
  }

 private:
  static void Place(LargeVector<uint64_t> &slots, uint64_t entry) {
    const size_t mask = slots.size() - 1;
    size_t slot = static_cast<uint32_t>(entry >> 32) & mask;
    while (slots[slot] != 0) slot = (slot + 1) & mask;
    slots[slot] = entry;
  }
  void Grow() {
    LargeVector<uint64_t> bigger(slots_.size() * 2, 0);
    for (uint64_t entry : slots_) {
      if (entry != 0) Place(bigger, entry);
    }
    slots_.swap(bigger);
  }

  LargeVector<uint64_t> slots_;  // hash << 32 | position + 1; 0 = free
  size_t count_ = 0;
};

// The hash of a request id. Ids near each other (a server counts its
// requests) get hashes near each other, so the index is walked in order
// rather than at random; blocks of 1024 ids are scattered by a multiply.
inline uint32_t IdHash(int32_t id) {
  const uint32_t value = static_cast<uint32_t>(id);
  return (value & 1023u) + ((value >> 10) * 0x9E3779B1u << 10);
}

// The hash of a key of id and two names, from the names' hashes. Each id
// has two neighbouring slots of its own, one picked by the names, so that
// ids in order still walk the index in order and a new id finds its slot
// free at once, while two uses of one id by different names most often
// sit side by side.
inline uint32_t KeyHash(int32_t id, uint64_t user_hash, uint64_t machine_hash) {
  uint64_t names = user_hash * 0x85EBCA6B2F1A3C4Dull ^ machine_hash * 0xC2B2AE3D27D4EB4Full;
  names ^= names >> 29;
  return IdHash(id) * 2 + static_cast<uint32_t>(names & 1u);
}

}  // namespace kiv
