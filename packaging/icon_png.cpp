// icon_png ICON SIZE OUT.png: writes the SIZE-pixel image of the Windows
// icon file ICON as a PNG, for the desktop's icon theme. Run by the build;
// needs no image library (the image data is stored uncompressed).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "icon_image.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A bitwise, reflected CRC-32. The register is inverted on entry and on return, so passing an
// earlier result as `crc` continues that sum over more bytes. Empty input returns `crc` unchanged.
uint32_t Crc32(const unsigned char *data, size_t size, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // The bracket is all ones when the low bit is set and zero otherwise, so the polynomial goes
    // in only for a set bit, without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

void PutBig32(Bytes &out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back((value >> shift) & 0xFF);
}

// The length counts `data` alone, while the CRC covers the type and the data but not the length.
// That is why `start` is taken after the length is written.
void Chunk(Bytes &png, const char type[4], const Bytes &data) {
  PutBig32(png, data.size());
  const size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  PutBig32(png, Crc32(png.data() + start, png.size() - start));
}

// A zlib stream of stored (uncompressed) deflate blocks.
Bytes Stored(const Bytes &raw) {
  Bytes out = {0x78, 0x01};
  size_t at = 0;
  // The body runs at least once, so empty input still gets the final block that a deflate stream
  // must end with.
  do {
    const size_t length = std::min<size_t>(raw.size() - at, 65535);
    // Bit 0 marks the last block, and the zero bits above it mean "stored". The length field has
    // 16 bits: 70000 bytes become a block of 65535 with flag 0 and one of 4465 with flag 1.
    out.push_back(at + length == raw.size() ? 1 : 0);
    out.push_back(length & 0xFF);
    out.push_back(length >> 8);
    out.push_back(~length & 0xFF);
    out.push_back((~length >> 8) & 0xFF);
    const auto block = raw.begin() + static_cast<std::ptrdiff_t>(at);
    out.insert(out.end(), block, block + static_cast<std::ptrdiff_t>(length));
    at += length;
  } while (at < raw.size());
  // Adler-32 of the uncompressed bytes. It is written high byte first, unlike the block lengths
  // above.
  uint32_t a = 1, b = 0;
  for (unsigned char byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  PutBig32(out, (b << 16) | a);
  return out;
}

Bytes Png(const kiv::unix::IconImage &image) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  PutBig32(header, image.width);
  PutBig32(header, image.height);
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, no interlace
  Chunk(png, "IHDR", header);
  Bytes raw;
  for (unsigned y = 0; y < image.height; ++y) {
    raw.push_back(0);  // no filter
    for (unsigned x = 0; x < image.width; ++x) {
      // Pixels lie row by row with alpha in the top byte, and PNG wants alpha last: 0x80FF0000 is
      // written as FF 00 00 80.
      const uint32_t argb = image.pixels[size_t{y} * image.width + x];
      raw.insert(raw.end(), {static_cast<unsigned char>(argb >> 16), static_cast<unsigned char>(argb >> 8),
                             static_cast<unsigned char>(argb), static_cast<unsigned char>(argb >> 24)});
    }
  }
  Chunk(png, "IDAT", Stored(raw));
  Chunk(png, "IEND", {});
  return png;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fputs("usage: icon_png ICON SIZE OUT.png\n", stderr);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const Bytes icon{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const unsigned size = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
  for (const kiv::unix::IconImage &image : kiv::unix::DecodeIconFile(icon.data(), icon.size())) {
    if (image.width != size || image.height != size) continue;
    const Bytes png = Png(image);
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(png.data()), static_cast<std::streamsize>(png.size()));
    // Flushing before the test brings out errors of buffered writes; a file that did not open
    // fails here too.
    if (out.flush()) return 0;
    std::fprintf(stderr, "icon_png: cannot write %s\n", argv[3]);
    return 1;
  }
  std::fprintf(stderr, "icon_png: %s has no %u-pixel image\n", argv[1], size);
  return 1;
}
