/*
 * Encodes integers and counted strings as little-endian bytes and decodes them again. The writer
 * and reader know only the abstract sink and source, so the buffered and in-memory ends can be put
 * behind them freely. Fields carry no tags, so they must be read in the order they were written. A
 * buffered sink needs a final Flush, or its last bytes do not reach the raw sink.
 */
#include "archive_codec.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace kiv::windows::framework {

namespace {

// Prefix markers of the counted string: 0xFF announces a 16-bit length,
// 0xFFFF in that place a 32-bit one; 0xFFFE marks the wide-character form,
// which this program never writes and does not accept.
constexpr std::uint8_t kByteEscape = 0xFF;
constexpr std::uint16_t kWordEscape = 0xFFFF;
constexpr std::uint16_t kWideMarker = 0xFFFE;

// Long strings are read in pieces, so a damaged 32-bit length costs no more
// memory than the data actually holds before the read runs dry.
constexpr std::size_t kReadPiece = std::size_t{64} * 1024;

}  // namespace

void ArchiveWriter::WriteUInt16(std::uint16_t value) {
  const unsigned char bytes[2] = {static_cast<unsigned char>(value & 0xFF), static_cast<unsigned char>(value >> 8)};
  sink_.Write(bytes, sizeof bytes);
}

void ArchiveWriter::WriteUInt32(std::uint32_t value) {
  unsigned char bytes[4];
  // Byte i takes bits 8*i to 8*i+7, so 300 (0x12C) goes out as 2C 01 00 00 whatever the machine's
  // byte order.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  sink_.Write(bytes, sizeof bytes);
}

// The bit pattern is kept: -1 is written as four FF bytes.
void ArchiveWriter::WriteInt32(std::int32_t value) { WriteUInt32(static_cast<std::uint32_t>(value)); }

void ArchiveWriter::WriteCountedString(const std::string &text) {
  const std::size_t length = text.size();
  // Checked before the first byte goes out, so a refused string leaves no partial field behind.
  if (length > std::numeric_limits<std::uint32_t>::max()) throw ArchiveError("string too long for the archive");
  if (length < kByteEscape) {
    const unsigned char prefix = static_cast<unsigned char>(length);
    // Lengths 255 to 65533 take this form: 300 becomes FF 2C 01. The limit is 0xFFFE rather than
    // 0xFFFF because a length of 65534 would be read back as the wide-character marker.
    sink_.Write(&prefix, 1);
  } else if (length < kWideMarker) {
    sink_.Write(&kByteEscape, 1);
    WriteUInt16(static_cast<std::uint16_t>(length));
  } else {
    sink_.Write(&kByteEscape, 1);
    WriteUInt16(kWordEscape);
    WriteUInt32(static_cast<std::uint32_t>(length));
  }
  sink_.Write(text.data(), length);
}

void ArchiveReader::ReadExactly(void *buffer, std::size_t count) {
  // A short count from the source means its data has ended, so a partial field becomes an
  // exception.
  if (source_.Read(buffer, count) != count) throw ArchiveError("archive ends early");
}

std::uint16_t ArchiveReader::ReadUInt16() {
  unsigned char bytes[2];
  ReadExactly(bytes, sizeof bytes);
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::uint32_t ArchiveReader::ReadUInt32() {
  unsigned char bytes[4];
  ReadExactly(bytes, sizeof bytes);
  std::uint32_t value = 0;
  // Starts at the highest byte, the last one stored, and shifts it up as the lower ones follow.
  for (int i = 3; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

std::int32_t ArchiveReader::ReadInt32() { return static_cast<std::int32_t>(ReadUInt32()); }

std::string ArchiveReader::ReadCountedString() {
  unsigned char first;
  ReadExactly(&first, 1);
  std::uint32_t length = first;
  if (first == kByteEscape) {
    const std::uint16_t word = ReadUInt16();
    if (word == kWideMarker) throw ArchiveError("wide-character string in the archive");
    length = word == kWordEscape ? ReadUInt32() : word;
  }
  std::string text;
  // A length of 70000 is read as 65536 and then 4464 bytes; a length of 0 skips the loop.
  while (text.size() < length) {
    const std::size_t piece = std::min<std::size_t>(kReadPiece, length - text.size());
    const std::size_t old_size = text.size();
    text.resize(old_size + piece);
    ReadExactly(&text[old_size], piece);
  }
  return text;
}

BufferedSource::BufferedSource(ByteSource &raw, std::size_t bufferSize)
    : raw_(raw), buffer_(std::max<std::size_t>(bufferSize, 1), '\0') {}

std::size_t BufferedSource::Read(void *buffer, std::size_t count) {
  char *out = static_cast<char *>(buffer);
  std::size_t delivered = 0;
  while (delivered < count) {
    // Refills only once the block is used up: with a 4-byte buffer, a request for 10 takes 4, 4
    // and 2 and leaves 2 for the next call.
    if (position_ == used_) {
      used_ = raw_.Read(&buffer_[0], buffer_.size());
      position_ = 0;
      if (used_ == 0) break;
    }
    const std::size_t piece = std::min(count - delivered, used_ - position_);
    std::memcpy(out + delivered, buffer_.data() + position_, piece);
    position_ += piece;
    delivered += piece;
  }
  return delivered;
}

BufferedSink::BufferedSink(ByteSink &raw, std::size_t bufferSize)
    : raw_(raw), buffer_(std::max<std::size_t>(bufferSize, 1), '\0') {}

void BufferedSink::Write(const void *data, std::size_t count) {
  const char *in = static_cast<const char *>(data);
  while (count > 0) {
    // A buffer that has just become full waits here for the next byte or an explicit Flush.
    if (used_ == buffer_.size()) Flush();
    const std::size_t piece = std::min(count, buffer_.size() - used_);
    std::memcpy(&buffer_[used_], in, piece);
    used_ += piece;
    in += piece;
    count -= piece;
  }
}

void BufferedSink::Flush() {
  const std::size_t pending = used_;
  // Cleared before the write, so bytes that raw_ refuses with an exception are not sent again by a
  // later Flush.
  used_ = 0;
  if (pending) raw_.Write(buffer_.data(), pending);
}

void StringSink::Write(const void *data, std::size_t count) { bytes_.append(static_cast<const char *>(data), count); }

std::size_t StringSource::Read(void *buffer, std::size_t count) {
  // position_ stays within the size, so the subtraction cannot wrap; at the end it gives 0.
  const std::size_t available = std::min(count, bytes_.size() - position_);
  std::memcpy(buffer, bytes_.data() + position_, available);
  position_ += available;
  return available;
}

}  // namespace kiv::windows::framework
