// Log bytes in memory as the reading engine takes them. The engine's
// searches read past the end of the bytes they search, and a block cut
// into lines ahead must begin where a line begins; both rules are kept by
// types that only a PaddedBuffer, the buffer every reader of a log reads
// its bytes into, makes. Debug builds check what a type cannot.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

namespace kiv {

// Bytes followed in memory by at least kPadding readable bytes, whose
// values do not matter.
class PaddedBytes {
 public:
  static constexpr size_t kPadding = 64;

  const char *data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view View() const { return std::string_view(data_, size_); }

 private:
  friend class PaddedBuffer;
  PaddedBytes(const char *data, size_t size) : data_(data), size_(size) {}

  const char *data_;
  size_t size_;
};

// Padded bytes that begin at the start of a line and end after a line
// feed, or at the end of the log: lines that can be read without the
// bytes around them.
class WholeLines {
 public:
  const PaddedBytes &Bytes() const { return bytes_; }

 private:
  friend class PaddedBuffer;
  explicit WholeLines(PaddedBytes bytes) : bytes_(bytes) {}

  PaddedBytes bytes_;
};

// A buffer of `capacity` bytes that a log is read into, with the padding
// after them and, just before them, the byte of the log that came before
// (a line feed where the log begins).
//
// The whole buffer is cleared when it is made, which also has the system
// map its memory then. Left to the first read instead, the reading threads
// that fill their buffers from a file at once take the page faults inside
// the system's copy, all together: kiv_report on all cores then took 1.13
// times as long (median of 15 interleaved runs, 1.01 to 1.39).
//
// Data() is aligned to 64 bytes. The system copies a file into memory
// three times as slowly where the destination's place in its page runs 1
// to 31 bytes ahead of the file offset's (a load then seems to overlap
// the store before it and waits for it): reading a cached log of 145 MB
// in blocks of 1 MiB took 0.13 s into a buffer 16 bytes past an alignment,
// as the heap gives one, and 0.04 s into an aligned one. Blocks of a
// multiple of 64 bytes read from a file's start, or each with the byte
// before it, never meet that case.
class PaddedBuffer {
 public:
  explicit PaddedBuffer(size_t capacity)
      : bytes_(
            static_cast<char *>(::operator new[](kAlign + capacity + PaddedBytes::kPadding, std::align_val_t{kAlign}))),
        data_(bytes_.get() + kAlign),
        capacity_(capacity) {
    std::memset(data_, 0, capacity + PaddedBytes::kPadding);
    data_[-1] = '\n';
  }

  char *Data() { return data_; }
  // The log's byte just before Data()[0].
  char &ByteBefore() { return data_[-1]; }

  // Bytes [begin, end) of the buffer.
  PaddedBytes Bytes(size_t begin, size_t end) const {
    assert(begin <= end && end <= capacity_);
    return PaddedBytes(data_ + begin, end - begin);
  }
  // The same as whole lines: the byte before `begin` is a line feed, and
  // so is the last one unless the log ends at `end`.
  WholeLines Lines(size_t begin, size_t end, bool log_ends) const {
    assert(begin <= end && end <= capacity_);
    assert(data_[static_cast<std::ptrdiff_t>(begin) - 1] == '\n');
    assert(begin == end || log_ends || data_[end - 1] == '\n');
    (void)log_ends;
    return WholeLines(Bytes(begin, end));
  }

 private:
  static constexpr size_t kAlign = 64;
  struct Free {
    void operator()(char *bytes) const { ::operator delete[](bytes, std::align_val_t{kAlign}); }
  };

  std::unique_ptr<char[], Free> bytes_;
  char *data_;
  [[maybe_unused]] size_t capacity_;  // for the debug checks
};

}  // namespace kiv
