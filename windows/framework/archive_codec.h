// The byte encoding of the settings archive: counted strings and
// little-endian 32-bit integers, read from and written to byte streams.
// No Windows header here, so the encoding builds and is tested natively.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace kiv::windows::framework {

// Raised when an archive cannot be read whole (end of data, damaged length)
// or a sink refuses bytes. Callers that must keep what was read before the
// failure catch it at the field boundary.
class ArchiveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where an archive reads its bytes: returns how many it delivered, fewer
// than asked only at the end of the data.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::size_t Read(void *buffer, std::size_t count) = 0;
};

// Where an archive writes its bytes; throws ArchiveError when it cannot.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Write(const void *data, std::size_t count) = 0;
};

// Writes fields in the archive's encoding.
class ArchiveWriter {
 public:
  explicit ArchiveWriter(ByteSink &sink) : sink_(sink) {}
  void WriteInt32(std::int32_t value);
  // A length prefix of one, three or seven bytes, then the bytes themselves.
  void WriteCountedString(const std::string &text);

 private:
  void WriteUInt16(std::uint16_t value);
  void WriteUInt32(std::uint32_t value);
  ByteSink &sink_;
};

// Reads fields in the archive's encoding; every read either delivers a whole
// field or throws ArchiveError.
class ArchiveReader {
 public:
  explicit ArchiveReader(ByteSource &source) : source_(source) {}
  std::int32_t ReadInt32();
  std::string ReadCountedString();

 private:
  void ReadExactly(void *buffer, std::size_t count);
  std::uint16_t ReadUInt16();
  std::uint32_t ReadUInt32();
  ByteSource &source_;
};

// A buffer in front of a source: reads from `raw` in blocks of `bufferSize`
// bytes and hands them out in any piece sizes.
class BufferedSource : public ByteSource {
 public:
  BufferedSource(ByteSource &raw, std::size_t bufferSize);
  std::size_t Read(void *buffer, std::size_t count) override;

 private:
  ByteSource &raw_;
  std::string buffer_;
  std::size_t used_ = 0;      // bytes of the buffer holding data
  std::size_t position_ = 0;  // next byte to hand out
};

// A buffer in front of a sink: collects bytes and writes them to `raw` when
// the buffer is full and at Flush. Bytes not flushed are dropped.
class BufferedSink : public ByteSink {
 public:
  BufferedSink(ByteSink &raw, std::size_t bufferSize);
  void Write(const void *data, std::size_t count) override;
  // Throws ArchiveError when `raw` refuses the bytes.
  void Flush();

 private:
  ByteSink &raw_;
  std::string buffer_;
  std::size_t used_ = 0;
};

// In-memory ends of an archive, for building a file's bytes and for tests.
class StringSink : public ByteSink {
 public:
  void Write(const void *data, std::size_t count) override;
  const std::string &Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

class StringSource : public ByteSource {
 public:
  explicit StringSource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::size_t Read(void *buffer, std::size_t count) override;

 private:
  std::string bytes_;
  std::size_t position_ = 0;
};

}  // namespace kiv::windows::framework
