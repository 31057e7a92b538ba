// The name hash, the one hash table of the readings and the name stores
// built on it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "hash_index.h"
#include "name_pool.h"

namespace kiv {
namespace {

std::vector<std::string> Names(const char *format, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    char name[128];
    std::snprintf(name, sizeof name, format, i);
    names.push_back(name);
  }
  return names;
}

// Names of the shapes real logs have, and shapes that a hash reading a few
// bytes at a time may treat badly: names alike but for their last byte or
// two, at every length up to a few words.
struct NameShape {
  const char *format;
  int count;
} const kNameShapes[] = {
    {"user%03d", 300},
    {"user%04d", 397},
    {"op%03d", 300},
    {"guest%03d", 300},
    {"pc%03d", 300},
    {"lab-%02d", 100},
    {"host%02d.example.com", 100},
    {"ws%04d.plant.example", 211},
    {"node%04d.cluster.research.example.org", 1000},
    {"CADpro_Render%02d", 100},
    {"%d", 5000},
    {"%c", 90},
    {"a%c", 90},
    {"%06d", 1000},
    {"0123456789abcd%02d", 100},
    {"0123456789abcdefghijklmn%04d", 1000},
    {"%04d0123456789abcdefghijklmnopqrst", 1000},
};

// Every table of names picks a slot by some bits of the hash (its low
// bits here, the high ones in other tables): names of every shape fill at
// least 90 % of the distinct slots that a uniform hash fills on average,
// in tables from smaller than the names to far larger. A table is judged
// where 10 % is at least four standard deviations of a uniform hash's
// count, so that a good hash does not fail by chance.
TEST(NameHash, SpreadsNamesOfEveryShapeAsAUniformHash) {
  for (const NameShape &shape : kNameShapes) {
    std::vector<std::string> names = Names(shape.format, shape.count);
    if (shape.format == std::string("%c")) {
      for (std::string &name : names) name[0] = static_cast<char>(33 + (&name - &names[0]));
    } else if (shape.format == std::string("a%c")) {
      for (std::string &name : names) name[1] = static_cast<char>(33 + (&name - &names[0]));
    }
    ASSERT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size()) << shape.format;
    int judged = 0;
    for (int bits = 6; bits <= 20; bits += 2) {
      const double m = std::ldexp(1.0, bits), n = static_cast<double>(names.size());
      // The mean and variance of the number of slots n uniform keys fill.
      const double uniform = m * (1 - std::pow(1 - 1 / m, n));
      const double variance =
          m * (m - 1) * std::pow(1 - 2 / m, n) + m * std::pow(1 - 1 / m, n) - m * m * std::pow(1 - 1 / m, 2 * n);
      if (0.1 * uniform < 4 * std::sqrt(variance)) continue;
      ++judged;
      std::set<uint64_t> low, high;
      for (const std::string &name : names) {
        const uint64_t hash = NameHash(name);
        low.insert(NameSlotHash(hash) & ((uint64_t{1} << bits) - 1));
        high.insert(hash >> (64 - bits));
      }
      EXPECT_GE(low.size(), 0.9 * uniform) << shape.format << " in 2^" << bits << " slots by the low bits";
      EXPECT_GE(high.size(), 0.9 * uniform) << shape.format << " in 2^" << bits << " slots by the high bits";
    }
    EXPECT_GE(judged, 3) << shape.format;
  }
}

// Full avalanche at every length: flipping any one bit of a name flips
// each bit of the hash about half of the time. One-byte names are all
// tried; longer ones are drawn at random, 1000 of each length, so a fair
// bit stays within 0.1 of one half (six standard deviations).
TEST(NameHash, EveryBitOfTheNameReachesEveryBitOfTheHash) {
  std::mt19937_64 random(3);
  for (size_t size = 1; size <= 40; ++size) {
    const int keys = size == 1 ? 256 : 1000;
    std::vector<int> flips(size * 8 * 64, 0);
    std::string name(size, ' ');
    for (int key = 0; key < keys; ++key) {
      if (size == 1) {
        name[0] = static_cast<char>(key);
      } else {
        for (char &c : name) c = static_cast<char>(random());
      }
      const uint64_t hash = NameHash(name);
      for (size_t bit = 0; bit < size * 8; ++bit) {
        name[bit / 8] = static_cast<char>(name[bit / 8] ^ (1 << (bit % 8)));
        for (uint64_t changed = hash ^ NameHash(name); changed != 0; changed &= changed - 1) {
          ++flips[bit * 64 + static_cast<size_t>(__builtin_ctzll(changed))];
        }
        name[bit / 8] = static_cast<char>(name[bit / 8] ^ (1 << (bit % 8)));
      }
    }
    // 256 one-byte names allow less: a perfect hash strays up to 0.15.
    const double allowed = size == 1 ? 0.2 : 0.1;
    for (size_t cell = 0; cell < flips.size(); ++cell) {
      ASSERT_NEAR(flips[cell] / static_cast<double>(keys), 0.5, allowed)
          << "names of " << size << " bytes: bit " << cell / 64 << " of the name, bit " << cell % 64 << " of the hash";
    }
  }
}

// Short names are compared in two overlapping words: a difference at any
// place of any length is seen, and texts of other lengths never match.
TEST(SameText, SeesADifferenceAtEveryPlace) {
  for (size_t size = 0; size <= 40; ++size) {
    const std::string text(size, 'n');
    EXPECT_TRUE(SameText(text, std::string(size, 'n'))) << size;
    EXPECT_FALSE(SameText(text, text + "n")) << size;
    for (size_t at = 0; at < size; ++at) {
      std::string other = text;
      other[at] = 'm';
      EXPECT_FALSE(SameText(text, other)) << size << " at " << at;
    }
  }
}

TEST(NamePool, KeepsEachNameOnce) {
  NamePool pool;
  EXPECT_EQ(pool.Intern(""), 0u);
  const uint32_t bob = pool.Intern("bob");
  EXPECT_EQ(pool.Intern("bob"), bob);
  EXPECT_NE(pool.Intern("Bob"), bob);
  std::vector<uint32_t> numbers;
  numbers.reserve(5000);
  for (int i = 0; i < 5000; ++i) numbers.push_back(pool.Intern("user" + std::to_string(i)));
  for (int i = 0; i < 5000; ++i) {
    EXPECT_EQ(pool.Name(numbers[i]), "user" + std::to_string(i));
    uint32_t found = 0;
    ASSERT_TRUE(pool.Find("user" + std::to_string(i), found));
    EXPECT_EQ(found, numbers[i]);
  }
  uint32_t found = 0;
  EXPECT_FALSE(pool.Find("nobody", found));
  EXPECT_EQ(pool.Name(bob), "bob");
}

// A pool whose offsets are 16 bits wide stands for the report's 64-bit
// one: past what its offsets can address it refuses new names, and the
// names it has keep their texts.
TEST(NamePool, RefusesNamesPastWhatItsOffsetsAddress) {
  BasicNamePool<uint16_t> pool;
  std::vector<uint32_t> numbers;
  size_t total = 0;
  for (int i = 0;; ++i) {
    const std::string name = std::to_string(i) + std::string(1000, 'n');
    if (total + name.size() > 65535) {
      EXPECT_THROW(pool.Intern(name), std::length_error) << i;
      break;
    }
    numbers.push_back(pool.Intern(name));
    total += name.size();
  }
  EXPECT_EQ(numbers.size(), 65u);
  EXPECT_EQ(pool.Intern("0" + std::string(1000, 'n')), numbers[0]) << "known names are still found";
  for (size_t i = 0; i < numbers.size(); ++i)
    EXPECT_EQ(pool.Name(numbers[i]), std::to_string(i) + std::string(1000, 'n'));
  EXPECT_EQ(pool.Count(), 66u);
}

// A block's names are numbered from 0 in the order they first come, each
// once, with the hash they came with; a cleared block numbers afresh, also
// after a block of far more names than the table starts with.
TEST(BlockNames, NumbersEachNameOnceInOrder) {
  BlockNames names;
  for (int round = 0; round < 3; ++round) {
    const int count = round == 1 ? 20000 : 300;
    for (int pass = 0; pass < 2; ++pass) {
      for (int i = 0; i < count; ++i) {
        const std::string name = "user" + std::to_string(i);
        ASSERT_EQ(names.Add(name), static_cast<uint32_t>(i)) << name << ", pass " << pass;
      }
    }
    ASSERT_EQ(names.Count(), static_cast<size_t>(count));
    for (int i = 0; i < count; i += 97) {
      EXPECT_EQ(names.Text(i), "user" + std::to_string(i));
      EXPECT_EQ(names.Hash(i), NameHash("user" + std::to_string(i)));
    }
    names.Clear();
    EXPECT_EQ(names.Count(), 0u);
  }
}

// Keys of one hash (two uses of one request id by different names, say)
// are told apart by the caller's comparison; the first value added for a
// key is the one found, across the index's growth, in an index that made
// room ahead and in a copy that made room afterwards.
TEST(HashIndex, TellsKeysOfOneHashApartByTheCallersComparison) {
  std::vector<int> keys;  // by value
  HashIndex grown, reserved;
  reserved.Reserve(6000);
  for (HashIndex *index : {&grown, &reserved}) {
    keys.clear();
    for (int i = 0; i < 5000; ++i) {
      keys.push_back(i);
      index->Insert(static_cast<uint32_t>(i % 7), static_cast<uint32_t>(i));
    }
    keys.push_back(42);
    index->Insert(42 % 7, 5000);  // a second value of key 42
  }
  HashIndex copy = grown;
  copy.Reserve(100000);
  for (const HashIndex *index : {&grown, &reserved, &copy}) {
    EXPECT_EQ(index->Count(), 5001u);
    for (int key = 0; key < 5000; ++key) {
      uint32_t value = 0;
      ASSERT_TRUE(index->Find(
          static_cast<uint32_t>(key % 7), [&](uint32_t at) { return keys[at] == key; }, value))
          << key;
      EXPECT_EQ(value, static_cast<uint32_t>(key));
    }
    uint32_t value = 0;
    EXPECT_FALSE(index->Find(
        5000 % 7, [&](uint32_t at) { return keys[at] == 5000; }, value));
    EXPECT_FALSE(index->Find(
        7, [](uint32_t) { return true; }, value))
        << "no value has hash 7";
  }
}

// FindOrAdd adds what `make` gives only when nothing matches; a `make`
// that throws leaves the index as it was, and values that would not fit a
// slot are refused.
TEST(HashIndex, AddsOnlyWhatIsNewAndNothingWhenMakingFails) {
  HashIndex index;
  std::vector<std::string> keys;
  auto add = [&](const std::string &key) {
    return index.FindOrAdd(
        static_cast<uint32_t>(NameHash(key)), [&](uint32_t at) { return keys[at] == key; },
        [&] {
          if (key == "refused") throw std::length_error("refused");
          keys.push_back(key);
          return static_cast<uint32_t>(keys.size() - 1);
        });
  };
  EXPECT_EQ(add("a"), 0u);
  EXPECT_EQ(add("b"), 1u);
  EXPECT_EQ(add("a"), 0u);
  EXPECT_THROW(add("refused"), std::length_error);
  EXPECT_EQ(index.Count(), 2u);
  for (int i = 0; i < 1000; ++i) add("k" + std::to_string(i));
  EXPECT_EQ(add("b"), 1u);
  EXPECT_EQ(index.Count(), 1002u);
  EXPECT_THROW(index.Insert(1, HashIndex::kMostValue + 1), std::length_error);
  EXPECT_EQ(index.Count(), 1002u);
}

}  // namespace
}  // namespace kiv
