// The one hash table of the log readings: an index from a 32-bit hash to
// 32-bit values (numbers of names, positions of records) that the caller
// keeps. The caller also compares keys, since only it knows them; the
// index only narrows the search to values with the same hash.
//
// Open addressing with linear probing, each slot the hash and the value in
// one word, at most half full. A lookup reads one cache line for nearly
// every key and touches the caller's key only when the whole 32-bit hash
// agrees. The slot is picked by the hash's low bits, so a caller whose
// hashes of keys that come in order are neighbours (record ids) walks the
// index in order rather than at random.
//
// Measured against boost::unordered_flat_map and _set (Debian's Boost
// 1.81), kiv_report --style unix on the benchmark's three logs, medians of
// 11 interleaved runs: with boost's map as the record index, keyed by the
// hash, the report took 1.30 times as long on all cores (runs 1.04 to
// 1.81) and 1.11 times pinned to two; it picks its group by the high bits
// of a mixed hash, so ids in order land at random. With boost's set for
// the names the report took as long (0.96 to 0.99 of the time, within the
// runs' spread of 0.85 to 1.3), and it needs a hasher that points back to
// its owner, since Boost 1.81 has no insert by a key of another type. So
// one table of our own serves both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

namespace kiv {

class HashIndex {
 public:
  // The most values an index holds: a value and its hash share a slot's
  // word with 0 meaning free.
  static constexpr uint32_t kMostValue = std::numeric_limits<uint32_t>::max() - 1;

  explicit HashIndex(size_t slots = 64) : slots_(RoundUp(slots)) {}
  HashIndex(const HashIndex &other) : slots_(other.slots_.size), count_(other.count_) {
    std::memcpy(slots_.words.get(), other.slots_.words.get(), slots_.size * sizeof(uint64_t));
  }
  HashIndex(HashIndex &&) = default;
  HashIndex &operator=(HashIndex other) {
    std::swap(slots_, other.slots_);
    std::swap(count_, other.count_);
    return *this;
  }

  // Empties the index, sized for `count` values before it grows.
  void Clear(size_t count = 0) {
    const size_t size = RoundUp(count * 2);
    if (size == slots_.size) {
      std::memset(slots_.words.get(), 0, size * sizeof(uint64_t));
    } else {
      slots_ = Slots(size);
    }
    count_ = 0;
  }
  // Makes room for `count` values in all, so that the index does not grow
  // before it holds them.
  void Reserve(size_t count) {
    const size_t size = RoundUp(count * 2);
    if (size > slots_.size) Rehash(size);
  }

  size_t Count() const { return count_; }

  // Sets `value` to the first value with `hash` for which `same(value)`
  // holds; false when there is none.
  template <typename Same>
  bool Find(uint32_t hash, Same &&same, uint32_t &value) const {
    const uint64_t *const words = slots_.words.get();
    const size_t mask = slots_.size - 1;
    for (size_t slot = hash & mask; words[slot] != 0; slot = (slot + 1) & mask) {
      if (HashOf(words[slot]) == hash && same(ValueOf(words[slot]))) {
        value = ValueOf(words[slot]);
        return true;
      }
    }
    return false;
  }

  // The first value with `hash` for which `same(value)` holds, or else
  // `make()`, which is then added. What `make` throws leaves the index as
  // it was.
  template <typename Same, typename Make>
  inline __attribute__((always_inline)) uint32_t FindOrAdd(uint32_t hash, Same &&same, Make &&make) {
    const uint64_t *const words = slots_.words.get();
    const size_t mask = slots_.size - 1;
    size_t slot = hash & mask;
    for (; words[slot] != 0; slot = (slot + 1) & mask) {
      if (HashOf(words[slot]) == hash && same(ValueOf(words[slot]))) return ValueOf(words[slot]);
    }
    return AddAt(slot, hash, make());
  }

  // Adds a value whose key is not in the index yet.
  void Insert(uint32_t hash, uint32_t value) {
    CheckValue(value);
    if ((count_ + 1) * 2 > slots_.size) Rehash(slots_.size * 2);
    Place(slots_, Entry(hash, value));
    ++count_;
  }

 private:
  static constexpr size_t kFewestSlots = 64;

  // The slots, in memory the system hands out cleared (calloc), so that a
  // large index made ahead costs memory only where its slots are used.
  struct Free {
    void operator()(uint64_t *words) const { std::free(words); }
  };
  struct Slots {
    explicit Slots(size_t count) : words(static_cast<uint64_t *>(std::calloc(count, sizeof(uint64_t)))), size(count) {
      if (!words) throw std::bad_alloc();
    }
    std::unique_ptr<uint64_t[], Free> words;  // hash << 32 | value + 1; 0 = free
    size_t size;
  };

  static size_t RoundUp(size_t slots) {
    size_t size = kFewestSlots;
    while (size < slots) size *= 2;
    return size;
  }
  static uint64_t Entry(uint32_t hash, uint32_t value) { return uint64_t{hash} << 32 | (uint64_t{value} + 1); }
  static uint32_t HashOf(uint64_t entry) { return static_cast<uint32_t>(entry >> 32); }
  static uint32_t ValueOf(uint64_t entry) { return static_cast<uint32_t>(entry) - 1; }
  static void CheckValue(uint32_t value) {
    if (value > kMostValue) throw std::length_error("more entries than an index can hold");
  }

  // Puts `value` into the free `slot` that a search for `hash` ended at.
  __attribute__((noinline)) uint32_t AddAt(size_t slot, uint32_t hash, uint32_t value) {
    CheckValue(value);
    slots_.words[slot] = Entry(hash, value);
    if (++count_ * 2 > slots_.size) Rehash(slots_.size * 2);
    return value;
  }

  static void Place(Slots &slots, uint64_t entry) {
    const size_t mask = slots.size - 1;
    size_t slot = HashOf(entry) & mask;
    while (slots.words[slot] != 0) slot = (slot + 1) & mask;
    slots.words[slot] = entry;
  }
  void Rehash(size_t size) {
    Slots bigger(size);
    for (size_t slot = 0; slot < slots_.size; ++slot) {
      if (slots_.words[slot] != 0) Place(bigger, slots_.words[slot]);
    }
    std::swap(slots_, bigger);
  }

  Slots slots_;
  size_t count_ = 0;
};

}  // namespace kiv
