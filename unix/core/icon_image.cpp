/*
 * Turns the bytes of an icon file into top-down 0xAARRGGBB images. DecodeIconFile checks the file
 * header, walks the directory and hands each entry whose byte range lies inside the file to
 * DecodeBitmap, which accepts or refuses it alone, so one bad entry does not cost the others.
 * Numbers are assembled byte by byte, so neither the host's byte order nor alignment matters.
 */
#include "icon_image.h"

namespace kiv::unix {
namespace {

uint32_t Little16(const unsigned char *p) { return p[0] | (p[1] << 8); }
uint32_t Little32(const unsigned char *p) {
  // The cast keeps a top byte of 0x80 or more from being shifted into the sign bit of an int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

constexpr size_t kDirectorySize = 6;
constexpr size_t kEntrySize = 16;
constexpr size_t kBitmapHeaderSize = 40;
constexpr unsigned kLargestSide = 256;

// A bitmap entry: its header, then the colour rows bottom-up (four bytes
// a pixel, blue first), then the one-bit transparency mask rows, each
// padded to four bytes. The mask counts only when no pixel has alpha.
bool DecodeBitmap(const unsigned char *image, size_t size, IconImage &out) {
  if (size < kBitmapHeaderSize || Little32(image) < kBitmapHeaderSize) return false;
  const uint32_t width = Little32(image + 4);
  const uint32_t doubled_height = Little32(image + 8);
  const uint32_t bit_count = Little16(image + 14);
  const uint32_t compression = Little32(image + 16);
  if (bit_count != 32 || compression != 0) return false;
  // The stored height counts colour and mask rows together: 64 means 32 rows of pixels. A negative
  // height reads as a huge number and is refused below.
  const uint32_t height = doubled_height / 2;
  if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide) return false;
  const size_t header = Little32(image);
  const size_t colour_bytes = size_t{width} * height * 4;
  // One bit a pixel, rounded up to whole 32-bit words: width 48 gives 2 words, 8 bytes.
  const size_t mask_stride = size_t{(width + 31) / 32} * 4;
  // The header is compared first, so that the subtraction cannot wrap.
  if (header > size || size - header < colour_bytes) return false;
  const bool has_mask = size - header - colour_bytes >= mask_stride * height;

  out.width = width;
  out.height = height;
  out.pixels.assign(size_t{width} * height, 0);
  bool any_alpha = false;
  for (uint32_t row = 0; row < height; ++row) {
    const unsigned char *source = image + header + size_t{height - 1 - row} * width * 4;
    for (uint32_t column = 0; column < width; ++column) {
      const uint32_t pixel = Little32(source + size_t{column} * 4);  // B, G, R, A
      out.pixels[size_t{row} * width + column] = pixel;
      any_alpha = any_alpha || (pixel >> 24) != 0;
    }
  }
  if (any_alpha) return true;
  for (uint32_t row = 0; row < height; ++row) {
    const unsigned char *mask = image + header + colour_bytes + size_t{height - 1 - row} * mask_stride;
    for (uint32_t column = 0; column < width; ++column) {
      // The leftmost pixel is the highest bit: column 10 is bit 0x20 of byte 1. Without a complete
      // mask every pixel becomes opaque.
      const bool transparent = has_mask && (mask[column / 8] & (0x80 >> (column % 8))) != 0;
      if (!transparent) out.pixels[size_t{row} * width + column] |= 0xFF000000u;
    }
  }
  return true;
}

}  // namespace

std::vector<IconImage> DecodeIconFile(const unsigned char *bytes, size_t size) {
  std::vector<IconImage> images;
  if (size < kDirectorySize || Little16(bytes) != 0 || Little16(bytes + 2) != 1) return images;
  const size_t count = Little16(bytes + 4);
  for (size_t i = 0; i < count; ++i) {
    const size_t entry = kDirectorySize + i * kEntrySize;
    if (entry + kEntrySize > size) break;
    const size_t length = Little32(bytes + entry + 8);
    const size_t offset = Little32(bytes + entry + 12);
    // Compared by subtraction, since offset + length could wrap where size_t has 32 bits.
    if (offset > size || length > size - offset) continue;
    IconImage image;
    if (DecodeBitmap(bytes + offset, length, image)) images.push_back(std::move(image));
  }
  return images;
}

}  // namespace kiv::unix
