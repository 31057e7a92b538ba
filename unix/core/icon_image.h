// The images of a Windows icon file (.ico), so that kiv_mgr can hand the
// Windows manager's icon to the X window manager.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kiv::unix {

// One square or rectangular image, its pixels row by row from the top
// left, each 0xAARRGGBB with straight (not premultiplied) alpha.
struct IconImage {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<uint32_t> pixels;
};

// The 32-bit images of an icon file held in `bytes`, in the file's order.
// Entries of other depths, compressed (PNG) entries and entries that do not
// fit inside the file are left out; a file that is not an icon file gives
// none.
std::vector<IconImage> DecodeIconFile(const unsigned char *bytes, size_t size);

}  // namespace kiv::unix
