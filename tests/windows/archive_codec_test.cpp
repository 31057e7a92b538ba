/*
 * Checks the byte format of the archive classes and the buffering beneath them. ArchiveWriter
 * encodes counted strings and 32-bit integers into a sink, and ArchiveReader decodes them from a
 * source, throwing ArchiveError when the bytes run out. The first tests work on strings in memory.
 * The later ones put BufferedSink or BufferedSource in between, over helpers that deliver short
 * reads, record writes or refuse them; buffered bytes reach the sink when the buffer fills or at
 * Flush.
 */
#include "archive_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using kiv::windows::framework::ArchiveError;
using kiv::windows::framework::ArchiveReader;
using kiv::windows::framework::ArchiveWriter;
using kiv::windows::framework::StringSink;
using kiv::windows::framework::StringSource;

// Encodes a string and cuts off its text, which leaves just the bytes of the length.
std::string Prefix(std::size_t length) {
  StringSink sink;
  ArchiveWriter writer(sink);
  writer.WriteCountedString(std::string(length, 'x'));
  return sink.Bytes().substr(0, sink.Bytes().size() - length);
}

TEST(ArchiveCodec, CountedStringPrefixHasThreeForms) {
  struct Case {
    std::size_t length;
    std::string prefix;
  };
  // Up to 254 the length is one byte. From 255 it is FF and 16 bits, and from 65534 FF FF FF and
  // 32 bits, low byte first: 70000 is 0x11170, stored as 70 11 01 00. Prefixes with zero bytes
  // need an explicit size, or the string would end at the first zero.
  const Case cases[] = {
      {0, std::string("\x00", 1)},
      {1, "\x01"},
      {254, "\xFE"},
      {255, std::string("\xFF\xFF\x00", 3)},
      {256, std::string("\xFF\x00\x01", 3)},
      {65533, "\xFF\xFD\xFF"},
      {65534, std::string("\xFF\xFF\xFF\xFE\xFF\x00\x00", 7)},
      {65535, std::string("\xFF\xFF\xFF\xFF\xFF\x00\x00", 7)},
      {70000, std::string("\xFF\xFF\xFF\x70\x11\x01\x00", 7)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(Prefix(c.length), c.prefix);
  }
}

TEST(ArchiveCodec, EveryLengthFormReadsBack) {
  for (std::size_t length : {0u, 254u, 255u, 65533u, 65534u, 200000u}) {
    SCOPED_TRACE(length);
    const std::string text(length, 'p');
    StringSink sink;
    ArchiveWriter(sink).WriteCountedString(text);
    StringSource source(sink.Bytes());
    EXPECT_EQ(ArchiveReader(source).ReadCountedString(), text);
  }
}

TEST(ArchiveCodec, ShortLengthInTheSixteenBitFormIsAccepted) {
  // The writer would store length 3 in one byte, but the reader takes the longer form too. The
  // literal is split because "abc" would otherwise be read as more hex digits of the last escape.
  StringSource source(
      std::string("\xFF\x03\x00"
                  "abc",
                  6));
  EXPECT_EQ(ArchiveReader(source).ReadCountedString(), "abc");
}

TEST(ArchiveCodec, IntegersAreLittleEndianAndSigned) {
  StringSink sink;
  ArchiveWriter writer(sink);
  writer.WriteInt32(0x12345678);
  writer.WriteInt32(-2);
  EXPECT_EQ(sink.Bytes(), std::string("\x78\x56\x34\x12\xFE\xFF\xFF\xFF", 8));
  StringSource source(sink.Bytes());
  ArchiveReader reader(source);
  EXPECT_EQ(reader.ReadInt32(), 0x12345678);
  EXPECT_EQ(reader.ReadInt32(), -2);
  // Both integers are used up, so a further read throws instead of returning a value.
  EXPECT_THROW(reader.ReadInt32(), ArchiveError);
}

}  // namespace

namespace {

using kiv::windows::framework::BufferedSink;
using kiv::windows::framework::BufferedSource;

// A source that hands out at most `piece` bytes per read, as a file may.
class TrickleSource : public kiv::windows::framework::ByteSource {
 public:
  TrickleSource(std::string bytes, std::size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}
  std::size_t Read(void *buffer, std::size_t count) override {
    ++reads;
    // The position never passes the size, so the subtraction cannot wrap; at the end the result is
    // 0.
    const std::size_t n = std::min({count, piece_, bytes_.size() - position_});
    bytes_.copy(static_cast<char *>(buffer), n, position_);
    position_ += n;
    return n;
  }
  int reads = 0;

 private:
  std::string bytes_;
  std::size_t piece_;
  std::size_t position_ = 0;
};

// A sink that records each write it receives, and can refuse them.
class RecordingSink : public kiv::windows::framework::ByteSink {
 public:
  void Write(const void *data, std::size_t count) override {
    // Throws before anything is recorded, so a refused write leaves no trace in the lists.
    if (refuse) throw ArchiveError("refused");
    writes.push_back(count);
    bytes.append(static_cast<const char *>(data), count);
  }
  bool refuse = false;
  std::vector<std::size_t> writes;
  std::string bytes;
};

// The period of 26 divides neither 1000 nor 4096, so a piece that is lost or repeated at a
// boundary changes the text.
std::string Pattern(std::size_t length) {
  std::string text(length, '\0');
  for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

// The lengths lie around the 4096-byte buffer, and the source gives at most 1000 bytes at a time,
// so one fill may need several reads. The integer after the string shows that no byte too many was
// taken.
TEST(BufferedArchive, ReadsAcrossBufferBoundariesAndShortReads) {
  for (std::size_t length : {0u, 1u, 4095u, 4096u, 4097u, 10000u, 70000u}) {
    SCOPED_TRACE(length);
    StringSink encoded;
    ArchiveWriter(encoded).WriteCountedString(Pattern(length));
    ArchiveWriter(encoded).WriteInt32(-7);
    TrickleSource raw(encoded.Bytes(), 1000);
    BufferedSource buffered(raw, 4096);
    ArchiveReader reader(buffered);
    EXPECT_EQ(reader.ReadCountedString(), Pattern(length));
    EXPECT_EQ(reader.ReadInt32(), -7);
    EXPECT_THROW(reader.ReadInt32(), ArchiveError);
  }
}

TEST(BufferedArchive, WritesFullBuffersThenTheRestAtFlush) {
  RecordingSink raw;
  BufferedSink buffered(raw, 4096);
  ArchiveWriter writer(buffered);
  writer.WriteCountedString(Pattern(10000));
  // The prefix adds 3 bytes: 10003 = 4096 + 4096 + 1811, and the rest waits for Flush.
  EXPECT_EQ(raw.writes, (std::vector<std::size_t>{4096, 4096}));
  buffered.Flush();
  EXPECT_EQ(raw.writes, (std::vector<std::size_t>{4096, 4096, 1811}));
  EXPECT_EQ(raw.bytes.substr(3), Pattern(10000));
  buffered.Flush();
  EXPECT_EQ(raw.writes.size(), 3u) << "an empty buffer writes nothing";
}

TEST(BufferedArchive, RefusedBytesAreReportedAtFlush) {
  RecordingSink raw;
  raw.refuse = true;
  BufferedSink buffered(raw, 4096);
  // Four bytes fit in the buffer, so the refusal cannot show before Flush hands them on.
  ArchiveWriter(buffered).WriteInt32(1);
  EXPECT_THROW(buffered.Flush(), ArchiveError);
}

}  // namespace
