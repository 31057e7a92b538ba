// Names of a usage report (users, machines, software), each kept once.
// A server log names the same few users, machines and applications over
// and over, so records hold a small number instead of the text.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "hash_index.h"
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
    return index_.FindOrAdd(
        NameSlotHash(hash), [&](uint32_t number) { return SameText(Text(number), name); },
        [&] {
          if (name.size() > std::numeric_limits<Offset>::max() - chars_.size() ||
              name.size() > std::numeric_limits<uint32_t>::max() || spans_.size() >= kMostNames) {
            throw std::length_error("more names than a report can hold");
          }
          const uint32_t number = static_cast<uint32_t>(spans_.size());
          spans_.push_back({static_cast<Offset>(chars_.size()), static_cast<uint32_t>(name.size())});
          chars_.append(name);
          return number;
        });
  }

  // Sets `number` and returns true when `name` is already kept.
  bool Find(std::string_view name, uint32_t &number) const { return Find(name, Hash(name), number); }
  // The same with `hash` == Hash(name).
  bool Find(std::string_view name, uint64_t hash, uint32_t &number) const {
    return index_.Find(
        NameSlotHash(hash), [&](uint32_t kept) { return SameText(Text(kept), name); }, number);
  }

  std::string_view Name(uint32_t number) const {
    if (number >= spans_.size()) throw std::out_of_range("no name has this number");
    return Text(number);
  }
  size_t Count() const { return spans_.size(); }

  void Clear() {
    chars_.clear();
    spans_.clear();
    index_.Clear();
    Intern({});
  }

  static uint64_t Hash(std::string_view text) { return NameHash(text); }

 private:
  static constexpr size_t kMostNames = HashIndex::kMostValue;

  struct Span {
    Offset offset;
    uint32_t length;
  };

  std::string_view Text(uint32_t number) const {
    const Span &span = spans_[number];
    return std::string_view(chars_.data() + span.offset, span.length);
  }

  std::string chars_;
  std::vector<Span> spans_;
  HashIndex index_;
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
    index_.Clear(std::max<size_t>(spans_.size(), kFewestNames));
    chars_.clear();
    spans_.clear();
  }
  // The name's number within the block.
  uint32_t Add(std::string_view text) { return Add(text, NamePool::Hash(text)); }
  // The same with `hash` == NamePool::Hash(text).
  uint32_t Add(std::string_view text, uint64_t hash) {
    return index_.FindOrAdd(
        NameSlotHash(hash), [&](uint32_t number) { return SameText(Text(number), text); },
        [&] {
          spans_.push_back({chars_.size(), text.size(), hash});
          chars_.append(text.data(), text.size());
          return static_cast<uint32_t>(spans_.size() - 1);
        });
  }
  size_t Count() const { return spans_.size(); }
  std::string_view Text(uint32_t number) const {
    return std::string_view(chars_.data() + spans_[number].offset, spans_[number].size);
  }
  uint64_t Hash(uint32_t number) const { return spans_[number].hash; }

 private:
  static constexpr size_t kFewestNames = 128;

  struct Span {
    size_t offset, size;
    uint64_t hash;
  };

  std::string chars_;
  std::vector<Span> spans_;
  HashIndex index_{2 * kFewestNames};
};

}  // namespace kiv
