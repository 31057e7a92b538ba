// Reading the images of a Windows icon file for kiv_mgr's window icon.
#include "icon_image.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kiv::unix {
namespace {

using Bytes = std::vector<unsigned char>;

// Icon files store numbers low byte first, so 22 becomes 22, 0. Bits above the sixteenth are
// dropped.
void Put16(Bytes &out, uint32_t value) {
  out.push_back(value & 0xFF);
  out.push_back((value >> 8) & 0xFF);
}
void Put32(Bytes &out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

// A 2 by 2 icon of one entry: colour rows bottom-up (blue, green, red,
// alpha), then the mask rows, each four bytes.
Bytes TwoByTwoIcon(uint32_t bit_count, const std::vector<uint32_t> &bottom_up_bgra, uint8_t top_mask,
                   uint8_t bottom_mask) {
  // The height is given as 4 for a 2-row picture because the header counts the colour rows and the
  // mask rows together.
  Bytes image;
  Put32(image, 40);
  Put32(image, 2);
  Put32(image, 4);
  Put16(image, 1);
  Put16(image, bit_count);
  // These 24 bytes complete the 40-byte header. The first four are the compression field, where 0
  // means uncompressed.
  for (int i = 0; i < 6; ++i) Put32(image, 0);
  // Written low byte first, 0xAARRGGBB lands in the file as blue, green, red, alpha.
  for (uint32_t pixel : bottom_up_bgra) Put32(image, pixel);
  // Mask rows run bottom-up like the colours. Each holds one bit per pixel, highest bit first, and
  // is padded to four bytes.
  for (uint8_t mask : {bottom_mask, top_mask}) {
    image.push_back(mask);
    image.insert(image.end(), 3, 0);
  }
  Bytes file;
  Put16(file, 0);
  Put16(file, 1);
  Put16(file, 1);
  file.insert(file.end(), {2, 2, 0, 0});
  Put16(file, 1);
  Put16(file, bit_count);
  Put32(file, image.size());
  // The image starts after the 6-byte directory and its single 16-byte entry: 6 + 16 = 22.
  Put32(file, 22);
  file.insert(file.end(), image.begin(), image.end());
  return file;
}

std::vector<IconImage> Decode(const Bytes &bytes) { return DecodeIconFile(bytes.data(), bytes.size()); }

TEST(IconImage, TheWindowsManagersIconInEverySize) {
  std::ifstream in(KIV_SOURCE_DIR "/windows/app/norvane.ico", std::ios::binary);
  const Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(bytes.empty());
  const std::vector<IconImage> images = Decode(bytes);
  ASSERT_EQ(images.size(), 3u);
  // The images must come in the order 16, 32, 48; doubling 32 gives 64, which is set back to 48
  // below.
  unsigned side = 16;
  for (const IconImage &image : images) {
    EXPECT_EQ(image.width, side);
    EXPECT_EQ(image.height, side);
    ASSERT_EQ(image.pixels.size(), size_t{side} * side);
    EXPECT_EQ(image.pixels.front() >> 24, 0u) << "the top left corner is transparent";
    EXPECT_EQ(image.pixels[size_t{side / 2} * side + side / 2] >> 24, 0xFFu) << "the tower is opaque";
    side *= 2;
    if (side == 64) side = 48;
  }
}

TEST(IconImage, RowsTurnedTopDownAndAlphaKept) {
  // Bottom row: magenta, green; top row: red at half alpha, white.
  const auto images = Decode(TwoByTwoIcon(32, {0xFFFF00FFu, 0xFF00FF00u, 0x80FF0000u, 0xFFFFFFFFu}, 0, 0));
  ASSERT_EQ(images.size(), 1u);
  // The input begins with the bottom row, so the two pairs change places while the pixels within
  // each keep their order.
  const std::vector<uint32_t> expected = {0x80FF0000u, 0xFFFFFFFFu, 0xFFFF00FFu, 0xFF00FF00u};
  EXPECT_EQ(images[0].pixels, expected);
}

TEST(IconImage, MaskGivesTransparencyWhenNoPixelHasAlpha) {
  // The mask bit of the top left and the bottom right pixel is set.
  const auto images = Decode(TwoByTwoIcon(32, {0x000000FFu, 0x0000FF00u, 0x00FF0000u, 0x00FFFFFFu}, 0x80, 0x40));
  ASSERT_EQ(images.size(), 1u);
  // A set mask bit leaves alpha at 0 and a clear one makes it 0xFF, with the colour kept:
  // 0x00FFFFFF turns into 0xFFFFFFFF.
  const std::vector<uint32_t> expected = {0x00FF0000u, 0xFFFFFFFFu, 0xFF0000FFu, 0x0000FF00u};
  EXPECT_EQ(images[0].pixels, expected);
}

TEST(IconImage, WhatCannotBeReadGivesNoImage) {
  // The whole file is 22 + 40 + 16 + 8 = 86 bytes. Cutting 20 off the end leaves the directory
  // intact but only 44 of the 64 image bytes.
  const Bytes good = TwoByTwoIcon(32, {1, 2, 3, 4}, 0, 0);
  struct Case {
    const char *what;
    Bytes bytes;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"directory cut short", Bytes(good.begin(), good.begin() + 5)},
      {"entry cut short", Bytes(good.begin(), good.begin() + 14)},
      {"image cut short", Bytes(good.begin(), good.end() - 20)},
      {"a cursor file", good},
      {"24-bit colour", TwoByTwoIcon(24, {1, 2, 3, 4}, 0, 0)},
      {"offset past the end", good},
      {"compressed image", good},
  };
  // The indexes follow the order of the table above, so a case added in the middle must shift
  // them. Byte 18 is the low byte of the image offset, which goes from 22 to 255 in an 86-byte
  // file.
  cases[4].bytes[2] = 2;        // type 2: cursor
  cases[6].bytes[18] = 0xFF;    // image offset far past the end
  cases[7].bytes[22 + 16] = 1;  // BI_RLE8
  for (const Case &c : cases) EXPECT_TRUE(Decode(c.bytes).empty()) << c.what;
}

}  // namespace
}  // namespace kiv::unix
