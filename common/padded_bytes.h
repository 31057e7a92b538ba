// Log bytes in memory as the reading engine takes them. The engine's
// searches read past the end of the bytes they search, and a block cut
// into lines ahead must begin where a line begins; both rules are kept by
// types that only a PaddedBuffer, the buffer every reader of a log reads
// its bytes into, makes. Debug builds check what a type cannot.
#pragma once

#include <cassert>
#include <cstddef>
#include <memory>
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
  // Bytes [begin, end) of these, padded by the rest of them and by theirs.
  PaddedBytes Part(size_t begin, size_t end) const {
    assert(begin <= end && end <= size_);
    return PaddedBytes(data_ + begin, end - begin);
  }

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
class PaddedBuffer {
 public:
  explicit PaddedBuffer(size_t capacity)
      : bytes_(new char[1 + capacity + PaddedBytes::kPadding]()), data_(bytes_.get() + 1), capacity_(capacity) {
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
  std::unique_ptr<char[]> bytes_;
  char *data_;
  size_t capacity_;
};

}  // namespace kiv
