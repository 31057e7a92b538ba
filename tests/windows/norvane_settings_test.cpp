/*
 * Pins the byte layout of the settings record and what loading makes of whole, short and damaged
 * input. Store and Load run the real field functions over strings in memory, while OneByteString
 * and LittleEndian32 build the expected bytes independently of the writer. The record is four
 * length-prefixed strings followed by six 32-bit widths, with no field names or count, so a reader
 * depends entirely on the order.
 */
#include "norvane_settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using kiv::windows::NorvaneSettings;
using kiv::windows::framework::ArchiveReader;
using kiv::windows::framework::ArchiveWriter;
using kiv::windows::framework::StringSink;
using kiv::windows::framework::StringSource;

std::string Store(const NorvaneSettings &settings) {
  StringSink sink;
  ArchiveWriter writer(sink);
  kiv::windows::StoreSettingsFields(writer, settings);
  return sink.Bytes();
}

// Returns whatever was loaded even when the record is incomplete; fields not reached keep the
// values of a fresh NorvaneSettings. Pass complete to learn whether all ten fields were read.
NorvaneSettings Load(const std::string &bytes, bool *complete = nullptr) {
  StringSource source(bytes);
  ArchiveReader reader(source);
  NorvaneSettings settings;
  const bool all = kiv::windows::LoadSettingsFields(reader, settings);
  if (complete) *complete = all;
  return settings;
}

// Valid for texts of up to 254 bytes, because a length byte of 0xFF is the escape to a longer
// prefix.
std::string OneByteString(const std::string &text) { return std::string(1, static_cast<char>(text.size())) + text; }

// Lowest byte first: 90 becomes 5A 00 00 00.
std::string LittleEndian32(std::uint32_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

NorvaneSettings Sample() {
  NorvaneSettings s;
  s.licensePath = "C:\\kiv\\kiv.lic";
  s.logPath = "C:\\kiv\\kiv_lsrv.log";
  s.serverPath = "C:\\kiv\\kiv_lsrv.exe";
  s.queryPath = "C:\\kiv\\kiv_query.exe";
  // The widths include the edge values -1, stored as FF FF FF FF, and the largest signed 32-bit
  // number, so a lost sign or a narrowed width would show.
  s.colWidth = {90, 91, -1, 0, 70, 2147483647};
  return s;
}

// Four empty strings take one zero length byte each and six zero widths take four bytes each: 4 +
// 24 = 28.
TEST(NorvaneSettings, EmptyRecordIsTwentyEightZeroBytes) { EXPECT_EQ(Store(NorvaneSettings{}), std::string(28, '\0')); }

TEST(NorvaneSettings, FileOrderIsServerLicenseLogQueryThenWidths) {
  const std::string expected = OneByteString("C:\\kiv\\kiv_lsrv.exe") + OneByteString("C:\\kiv\\kiv.lic") +
                               OneByteString("C:\\kiv\\kiv_lsrv.log") + OneByteString("C:\\kiv\\kiv_query.exe") +
                               LittleEndian32(90) + LittleEndian32(91) + LittleEndian32(0xFFFFFFFF) +
                               LittleEndian32(0) + LittleEndian32(70) + LittleEndian32(0x7FFFFFFF);
  EXPECT_EQ(Store(Sample()), expected);
}

TEST(NorvaneSettings, RoundTripKeepsEveryField) {
  bool complete = false;
  const NorvaneSettings loaded = Load(Store(Sample()), &complete);
  EXPECT_TRUE(complete);
  EXPECT_EQ(loaded.licensePath, Sample().licensePath);
  EXPECT_EQ(loaded.logPath, Sample().logPath);
  EXPECT_EQ(loaded.serverPath, Sample().serverPath);
  EXPECT_EQ(loaded.queryPath, Sample().queryPath);
  EXPECT_EQ(loaded.colWidth, Sample().colWidth);
}

TEST(NorvaneSettings, EmptyFileLoadsNothing) {
  // Starts as the opposite of the expected answer, so the check passes only if the load really
  // reports it.
  bool complete = true;
  const NorvaneSettings loaded = Load("", &complete);
  EXPECT_FALSE(complete);
  EXPECT_TRUE(loaded.serverPath.empty());
  EXPECT_EQ(loaded.colWidth, (std::array<std::int32_t, 6>{}));
}

TEST(NorvaneSettings, FileWithTwoStringsLoadsServerAndLicenseOnly) {
  const NorvaneSettings loaded = Load(OneByteString("S.exe") + OneByteString("L.lic"));
  EXPECT_EQ(loaded.serverPath, "S.exe");
  EXPECT_EQ(loaded.licensePath, "L.lic");
  EXPECT_EQ(loaded.logPath, "");
  EXPECT_EQ(loaded.queryPath, "");
  EXPECT_EQ(loaded.colWidth, (std::array<std::int32_t, 6>{}));
}

// Each case cuts a complete file or damages it; the fields before the damage
// must survive, the damaged one and all later ones keep their initial value.
TEST(NorvaneSettings, ReadingStopsAtTheFirstFieldThatCannotBeReadWhole) {
  const std::string full = Store(Sample());
  const std::string strings = OneByteString("C:\\kiv\\kiv_lsrv.exe") + OneByteString("C:\\kiv\\kiv.lic") +
                              OneByteString("C:\\kiv\\kiv_lsrv.log") + OneByteString("C:\\kiv\\kiv_query.exe");
  struct Case {
    const char *name;
    std::string bytes;
    std::string serverPath;  // what the first field loads as
    int stringsRead;
    int widthsRead;
  };
  const std::string server = Sample().serverPath;
  // The byte counts follow from Sample: the strings take 20, 15, 20 and 21 bytes with their
  // prefixes, 76 in all. Cutting at 36 therefore leaves the log path's length byte without its
  // text, and 10 bytes past the strings hold two widths and half of the third. The damaged
  // prefixes announce more than follows, such as 0x1000 bytes where one is left. Literals
  // containing zero bytes need the explicit count, or they would end at the first zero.
  const Case cases[] = {
      {"cut inside the first string", full.substr(0, 5), "", 0, 0},
      {"cut after the license path", full.substr(0, 36), server, 2, 0},
      {"cut inside the third width", strings + full.substr(strings.size(), 10), server, 4, 2},
      {"cut before the last width byte", full.substr(0, full.size() - 1), server, 4, 5},
      {"license length beyond the end", OneByteString("A") + std::string("\x7F", 1) + "short", "A", 1, 0},
      {"16-bit length beyond the end", OneByteString("A") + std::string("\xFF\x00\x10", 3) + "x", "A", 1, 0},
      {"32-bit length of four gigabytes", OneByteString("A") + std::string("\xFF\xFF\xFF\xFE\xFF\xFF\xFF", 7), "A", 1,
       0},
      {"prefix cut after its escape byte", OneByteString("A") + std::string("\xFF\x01", 2), "A", 1, 0},
      {"wide-character marker", OneByteString("A") + std::string("\xFF\xFE\xFF\x01\x41\x00", 6), "A", 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    bool complete = true;
    const NorvaneSettings loaded = Load(c.bytes, &complete);
    EXPECT_FALSE(complete);
    EXPECT_EQ(loaded.serverPath, c.serverPath);
    // The server path has its own expected value because the damaged-prefix cases begin with "A";
    // they stop after one string, so Sample's later paths are never expected there.
    EXPECT_EQ(loaded.licensePath, c.stringsRead > 1 ? Sample().licensePath : "");
    EXPECT_EQ(loaded.logPath, c.stringsRead > 2 ? Sample().logPath : "");
    EXPECT_EQ(loaded.queryPath, c.stringsRead > 3 ? Sample().queryPath : "");
    for (int i = 0; i < 6; ++i) EXPECT_EQ(loaded.colWidth[i], i < c.widthsRead ? Sample().colWidth[i] : 0) << i;
  }
}

TEST(NorvaneSettings, BytesAfterTheTenthFieldAreIgnored) {
  bool complete = false;
  const NorvaneSettings loaded = Load(Store(Sample()) + "trailing junk\xFF\xFF", &complete);
  EXPECT_TRUE(complete);
  EXPECT_EQ(loaded.queryPath, Sample().queryPath);
  EXPECT_EQ(loaded.colWidth, Sample().colWidth);
}

// 254 is the longest length held in one byte. At 255 the prefix becomes the escape FF and a 16-bit
// length, FF 00. The second prefix starts at offset 255, after one length byte and 254 characters.
TEST(NorvaneSettings, PathsOf254And255BytesLoadBack) {
  NorvaneSettings settings;
  settings.serverPath = std::string(254, 's');
  settings.licensePath = std::string(255, 'l');
  const std::string bytes = Store(settings);
  // The cast matters where char is signed, since 0xFE would otherwise compare as -2.
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFE);
  EXPECT_EQ(bytes.substr(255, 3), std::string("\xFF\xFF\x00", 3));
  const NorvaneSettings loaded = Load(bytes);
  EXPECT_EQ(loaded.serverPath, settings.serverPath);
  EXPECT_EQ(loaded.licensePath, settings.licensePath);
}

}  // namespace
