// An index from a record's key to its position in a report's record list,
// so that a commit or an expiry finds "the first record with this key"
// without walking the list, and the hashes of its keys; the caller
// compares the keys, since only it knows the records.
#pragma once

#include <cstdint>
#include "hash_index.h"

namespace kiv {

// Positions of records by their key's hash.
using RecordIndex = HashIndex;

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
