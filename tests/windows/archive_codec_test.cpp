#include "archive_codec.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using norvane::ArchiveError;
using norvane::ArchiveReader;
using norvane::ArchiveWriter;
using norvane::StringSink;
using norvane::StringSource;

std::string Prefix(std::size_t length) {
  StringSink sink;
  ArchiveWriter writer(sink);
  writer.WriteCountedString(std::string(length, 'x'));
  return sink.bytes().substr(0, sink.bytes().size() - length);
}

TEST(ArchiveCodec, CountedStringPrefixHasThreeForms) {
  struct Case {
    std::size_t length;
    std::string prefix;
  };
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
    StringSource source(sink.bytes());
    EXPECT_EQ(ArchiveReader(source).ReadCountedString(), text);
  }
}

TEST(ArchiveCodec, ShortLengthInTheSixteenBitFormIsAccepted) {
  StringSource source(std::string("\xFF\x03\x00" "abc", 6));
  EXPECT_EQ(ArchiveReader(source).ReadCountedString(), "abc");
}

TEST(ArchiveCodec, IntegersAreLittleEndianAndSigned) {
  StringSink sink;
  ArchiveWriter writer(sink);
  writer.WriteInt32(0x12345678);
  writer.WriteInt32(-2);
  EXPECT_EQ(sink.bytes(), std::string("\x78\x56\x34\x12\xFE\xFF\xFF\xFF", 8));
  StringSource source(sink.bytes());
  ArchiveReader reader(source);
  EXPECT_EQ(reader.ReadInt32(), 0x12345678);
  EXPECT_EQ(reader.ReadInt32(), -2);
  EXPECT_THROW(reader.ReadInt32(), ArchiveError);
}

}  // namespace
