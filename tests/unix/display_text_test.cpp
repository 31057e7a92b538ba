/*
 * Checks how text is cut down to an area of so many columns and rows, either by shortening long
 * lines in the middle or by wrapping them. Two tables compare the whole result for small inputs.
 * The last test runs both functions on a huge path and checks only the limits and the two ends.
 * Widths are counted in UTF-8 characters, so the helpers build and measure text that way.
 */
#include "display_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiv::unix {
namespace {

// The piece after the last line feed is added even when it is empty, so "" gives one line and
// "a\n" gives two. A trailing break therefore counts as a row.
std::vector<std::string> LinesOf(const std::string &text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t feed; (feed = text.find('\n', from)) != std::string::npos; from = feed + 1)
    lines.push_back(text.substr(from, feed - from));
  lines.push_back(text.substr(from));
  return lines;
}

std::size_t Characters(const std::string &line) {
  std::size_t count = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so only first bytes count: "\xc3\xa9"
  // is two bytes but one character.
  for (char c : line) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

std::string Numbered(int count) {
  std::string text;
  // The break goes before each number but the first, so Numbered(3) is "0\n1\n2" and has exactly
  // three lines.
  for (int i = 0; i < count; ++i) text += (i > 0 ? "\n" : "") + std::to_string(i);
  return text;
}

std::string Repeated(const std::string &piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

struct Case {
  const char *what;
  std::string text;
  // Columns come first, then rows.
  TextArea area;
  std::string shown;
};

TEST(ShortenToFit, Cases) {
  // At 10 columns the dots take three, which leaves four characters for the start and three for
  // the end. With too many lines, a row of dots takes the place of the middle ones.
  const Case cases[] = {
      {"a text that fits", "/opt/kiv/server.log", {40, 3}, "/opt/kiv/server.log"},
      {"a line of exactly the width", "abcdefghij", {10, 3}, "abcdefghij"},
      {"a long line keeps its start and end", "abcdefghijklmnopqrstuvwxyz", {10, 3}, "abcd...xyz"},
      {"characters, not bytes, and never half of one",
       Repeated("\xc3\xa9", 20),
       {10, 3},
       Repeated("\xc3\xa9", 4) + "..." + Repeated("\xc3\xa9", 3)},
      {"a line break stays", "/two\nlines.log", {40, 3}, "/two\nlines.log"},
      {"too many lines: the first and the last", Numbered(10), {40, 3}, "0\n...\n9"},
      {"each long line is cut", "abcdefghijklmnop\nqrstuvwxyz0123456789", {10, 3}, "abcd...nop\nqrst...789"},
  };
  for (const Case &c : cases) EXPECT_EQ(ShortenToFit(c.text, c.area), c.shown) << c.what;
}

TEST(WrapToFit, Cases) {
  // A slash or blank stays at the end of the line it closes. For 100 lines in 5 rows, one row goes
  // to the count and two lines stay on each side, so 100 - 4 = 96 are reported.
  const Case cases[] = {
      {"a text that fits",
       "Cannot open log file\n/opt/kiv/server.log",
       {40, 5},
       "Cannot open log file\n/opt/kiv/server.log"},
      {"a path breaks after its slashes", "/aaaa/bbbb/cccc", {8, 5}, "/aaaa/\nbbbb/\ncccc"},
      {"a blank is a break too", "one two three four", {9, 5}, "one two \nthree \nfour"},
      {"a break in the line's first half is not taken", "/a/bcdefghijklmn", {8, 5}, "/a/bcdef\nghijklmn"},
      {"without a break the line is cut at the width", std::string(20, 'x'), {8, 5}, "xxxxxxxx\nxxxxxxxx\nxxxx"},
      {"characters, not bytes",
       Repeated("\xc3\xa9", 12),
       {5, 5},
       Repeated("\xc3\xa9", 5) + "\n" + Repeated("\xc3\xa9", 5) + "\n" + Repeated("\xc3\xa9", 2)},
      {"too many lines: first and last around the count", Numbered(100), {40, 5}, "0\n1\n[96 lines not shown]\n98\n99"},
  };
  for (const Case &c : cases) EXPECT_EQ(WrapToFit(c.text, c.area), c.shown) << c.what;
}

// The path of the X error: 300,000 characters on one line.
TEST(FitText, AVeryLongPathFitsWithItsStartAndEnd) {
  const std::string path = "/home/admin/" + std::string(300000, 'p') + "/server.log";
  const std::string message = "Cannot open log file\n" + path;
  const TextArea area{150, 40};
  for (const std::string &shown : {ShortenToFit(path, area), WrapToFit(message, area)}) {
    const std::vector<std::string> lines = LinesOf(shown);
    EXPECT_LE(lines.size(), area.rows);
    for (const std::string &line : lines) EXPECT_LE(Characters(line), area.columns);
    EXPECT_NE(shown.find("/home/admin/ppp"), std::string::npos);
    // These 16 characters must come out with no break inside. The path has 300,023 characters, so
    // cutting it every 150 leaves 23 on the last line.
    EXPECT_EQ(shown.substr(shown.size() - 16), "ppppp/server.log");
  }
  EXPECT_EQ(LinesOf(WrapToFit(message, area)).front(), "Cannot open log file");
}

}  // namespace
}  // namespace kiv::unix
