// Names of a usage report (users, machines, software), each kept once.
// A server log names the same few users, machines and applications over
// and over, so records hold a small number instead of the text.
#pragma once

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "log_text.h"

namespace kiv {

// The hash by which names are kept; callers may use it for keys of their
// own made of names. Every bit of it depends on every byte of the name.
uint64_t NameHash(std::string_view text);

// The part of a name's hash by which the tables of names index it.
inline uint32_t NameSlotHash(uint64_t hash) { return static_cast<uint32_t>(hash); }

// Whether two texts are the same, byte for byte (short ones without a
// call: a report compares a name for nearly every request).
inline bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && SameBytes(a.data(), b.data(), a.size());
}

// Names kept end to end in one text, each found by its offset there; the
// offset type bounds the total size of the names. A name that would not
// fit, or a count of names past 32 bits, throws std::length_error: a name
// is never given a number that shows another.
template <typename Offset>
class BasicNamePool {
 public:
  BasicNamePool() { Clear(); }

  // The number of `name`, adding it when it is new. Equal texts (byte for
  // byte) get equal numbers; number 0 is the empty name.
  uint32_t Intern(std::string_view name) { return Intern(name, Hash(name)); }
  // The same with `hash` == Hash(name) worked out already (on another
  // thread, say).
  uint32_t Intern(std::string_view name, uint64_t hash) {
    const size_t mask = slots_.size() - 1;
    size_t slot = hash & mask;
    while (slots_[slot] != 0) {
      const uint32_t number = slots_[slot] - 1;
      if (SameText(Name(number), name)) return number;
      slot = (slot + 1) & mask;
    }
    if (name.size() > std::numeric_limits<Offset>::max() - chars_.size() ||
        name.size() > std::numeric_limits<uint32_t>::max()) {
      throw std::length_error("more names than a report can hold");
    }
    if (spans_.size() >= std::numeric_limits<uint32_t>::max() - 1) {
      throw std::length_error("more names than a report can hold");
    }
    const uint32_t number = static_cast<uint32_t>(spans_.size());
    spans_.push_back({static_cast<Offset>(chars_.size()), static_cast<uint32_t>(name.size())});
    chars_.append(name);
    slots_[slot] = number + 1;
    if (spans_.size() * 2 > slots_.size()) Grow();
    return number;
  }

  // Sets `number` and returns true when `name` is already kept.
  bool Find(std::string_view name, uint32_t &number) const { return Find(name, Hash(name), number); }
  // The same with `hash` == Hash(name).
  bool Find(std::string_view name, uint64_t hash, uint32_t &number) const {
    const size_t mask = slots_.size() - 1;
    for (size_t slot = hash & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
      if (SameText(Name(slots_[slot] - 1), name)) {
        number = slots_[slot] - 1;
        return true;
      }
    }
    return false;
  }

  std::string_view Name(uint32_t number) const {
    const Span &span = spans_.at(number);
    return std::string_view(chars_.data() + span.offset, span.length);
  }
  size_t Count() const { return spans_.size(); }

  void Clear() {
    chars_.clear();
    spans_.clear();
    slots_.assign(64, 0);
    Intern({});
  }

  static uint64_t Hash(std::string_view text) { return NameHash(text); }

 private:
  struct Span {
    Offset offset;
    uint32_t length;
  };

  void Grow() {
    std::vector<uint32_t> bigger(slots_.size() * 2, 0);
    const size_t mask = bigger.size() - 1;
    for (uint32_t number = 0; number < spans_.size(); ++number) {
      size_t slot = Hash(Name(number)) & mask;
      while (bigger[slot] != 0) slot = (slot + 1) & mask;
      bigger[slot] = number + 1;
    }
    slots_.swap(bigger);
  }

  std::string chars_;
  std::vector<Span> spans_;
  std::vector<uint32_t> slots_;  // open addressing: number + 1, 0 = free
};

// The pool of a report: offsets as wide as any input.
using NamePool = BasicNamePool<uint64_t>;

// The names of one block of a log, each kept once with its pool hash and
// numbered within the block, so that the one thread that reads the blocks
// in order looks up a few hundred names per block in its pool rather than
// three per request. The texts are copied end to end: that thread then
// reads a few cache lines of names, not one line of the block per name.
class BlockNames {
 public:
  // Sizes the table for as many names as this block held: the next block
  // most often holds as many, and one block of very many names does not
  // leave a large table to be cleared for every block after it.
  void Clear() {
    size_t slots = 256;
    while (slots < spans_.size() * 2) slots *= 2;
    chars_.clear();
    spans_.clear();
    slots_.assign(slots, 0);
  }
  // The name's number within the block.
  uint32_t Add(std::string_view text) { return Add(text, NamePool::Hash(text)); }
  // The same with `hash` == NamePool::Hash(text).
  uint32_t Add(std::string_view text, uint64_t hash) {
    size_t at = hash & (slots_.size() - 1);
    for (; slots_[at] != 0; at = (at + 1) & (slots_.size() - 1)) {
      const uint32_t number = slots_[at] - 1;
      if (spans_[number].hash == hash && SameText(Text(number), text)) return number;
    }
    spans_.push_back({chars_.size(), text.size(), hash});
    chars_.append(text.data(), text.size());
    slots_[at] = static_cast<uint32_t>(spans_.size());
    if (spans_.size() * 2 > slots_.size()) Grow();
    return static_cast<uint32_t>(spans_.size() - 1);
  }
  size_t Count() const { return spans_.size(); }
  std::string_view Text(uint32_t number) const {
    return std::string_view(chars_.data() + spans_[number].offset, spans_[number].size);
  }
  uint64_t Hash(uint32_t number) const { return spans_[number].hash; }

 private:
  struct Span {
    size_t offset, size;
    uint64_t hash;
  };
  void Grow() {
    std::vector<uint32_t> bigger(slots_.size() * 2, 0);
    for (uint32_t number = 0; number < spans_.size(); ++number) {
      size_t at = spans_[number].hash & (bigger.size() - 1);
      while (bigger[at] != 0) at = (at + 1) & (bigger.size() - 1);
      bigger[at] = number + 1;
    }
    slots_.swap(bigger);
  }

  std::string chars_;
  std::vector<Span> spans_;
  std::vector<uint32_t> slots_ = std::vector<uint32_t>(256, 0);  // number + 1, 0 = free
};

}  // namespace kiv
