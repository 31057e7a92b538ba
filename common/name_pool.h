// Names of a usage report (users, machines, software), each kept once.
// A server log names the same few users, machines and applications over
// and over, so records hold a small number instead of the text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

class NamePool {
 public:
  NamePool();

  // The number of `name`, adding it when it is new. Equal texts (byte for
  // byte) get equal numbers; number 0 is the empty name.
  uint32_t Intern(std::string_view name);
  // The same with `hash` == Hash(name) worked out already (on another
  // thread, say).
  uint32_t Intern(std::string_view name, uint64_t hash);
  // Sets `number` and returns true when `name` is already kept.
  bool Find(std::string_view name, uint32_t &number) const;
  std::string_view Name(uint32_t number) const;
  size_t Count() const { return spans_.size(); }
  void Clear();

  // The hash by which names are kept; callers may use it for keys of their
  // own made of names.
  static uint64_t Hash(std::string_view text);

 private:
  struct Span {
    uint32_t offset;
    uint32_t length;
  };
  void Grow();

  std::string chars_;
  std::vector<Span> spans_;
  std::vector<uint32_t> slots_;  // open addressing: number + 1, 0 = free
};

}  // namespace kiv
