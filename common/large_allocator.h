// An allocator for the few arrays of a report that grow with the log (its
// records and their index). A long log makes them tens of megabytes, and
// on Linux each 4 KiB page of fresh memory costs a fault on first touch,
// taken by the one thread that reads the log in order. Arrays of 4 MiB or
// more are mapped on 2 MiB boundaries and marked for transparent huge
// pages, which the kernel then backs with one fault per 2 MiB where it
// can; smaller ones, and every array on other systems, come from new.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kiv {

namespace detail {

inline constexpr size_t kHugePage = size_t{2} << 20;
inline constexpr size_t kLargeArray = size_t{4} << 20;

inline size_t MappedBytes(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

inline void *AllocateLarge(size_t bytes) {
#if defined(__linux__)
  if (bytes >= kLargeArray) {
    const size_t size = MappedBytes(bytes);
    // Room to move the start to a 2 MiB boundary; the rest is given back.
    void *mapped = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start) munmap(mapped, aligned - start);
    const uintptr_t end = aligned + size;
    const uintptr_t mapped_end = start + size + kHugePage;
    if (mapped_end > end) munmap(reinterpret_cast<void *>(end), mapped_end - end);
    madvise(reinterpret_cast<void *>(aligned), size, MADV_HUGEPAGE);  // a hint: without it, plain pages
    return reinterpret_cast<void *>(aligned);
  }
#endif
  return ::operator new(bytes);
}

inline void FreeLarge(void *memory, [[maybe_unused]] size_t bytes) {
#if defined(__linux__)
  if (bytes >= kLargeArray) {
    munmap(memory, MappedBytes(bytes));
    return;
  }
#endif
  ::operator delete(memory);
}

}  // namespace detail

template <typename T>
struct LargeAllocator {
  using value_type = T;

  LargeAllocator() = default;
  template <typename U>
  LargeAllocator(const LargeAllocator<U> &) noexcept {}

  T *allocate(size_t count) {
    if (count > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T *>(detail::AllocateLarge(count * sizeof(T)));
  }
  void deallocate(T *memory, size_t count) noexcept { detail::FreeLarge(memory, count * sizeof(T)); }

  template <typename U>
  bool operator==(const LargeAllocator<U> &) const noexcept {
    return true;
  }
  template <typename U>
  bool operator!=(const LargeAllocator<U> &) const noexcept {
    return false;
  }
};

template <typename T>
using LargeVector = std::vector<T, LargeAllocator<T>>;

}  // namespace kiv
