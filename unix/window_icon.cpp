/*
 * Decodes the embedded icon into its sizes and gives them to the window manager in two forms. The
 * raw pixels of all sizes go into one window property, while the largest is also drawn into a
 * pixmap and a one-bit mask set on the shell. Drawing splits each pixel into alpha, red, green and
 * blue bytes, from the top down, and refits the colours to the screen's visual. The property is
 * written first, so it stays when no pixmap can be made.
 */
#include "window_icon.h"

#include <X11/Shell.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <vector>

#include "icon_image.h"
#include "norvane_icon_bytes.h"

namespace {

// The lowest bit of a colour mask, and how many bits it holds.
void MaskShape(unsigned long mask, int &shift, int &bits) {
  // A mask of 0xF800 gives shift 11 and 5 bits; a zero mask gives 0 for both, which ends both
  // loops at once.
  shift = 0;
  bits = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  while (mask & 1) {
    mask >>= 1;
    ++bits;
  }
}

// Rescales an 8-bit value to the mask's width and moves it into place: 255 with mask 0x07E0
// becomes 63, shifted by 5 to 0x07E0.
unsigned long Channel(uint32_t value8, unsigned long mask) {
  int shift, bits;
  MaskShape(mask, shift, bits);
  if (bits == 0) return 0;
  const unsigned long scaled = bits >= 8 ? value8 << (bits - 8) : value8 >> (8 - bits);
  return (scaled << shift) & mask;
}

// The mask has one bit per pixel, so partial transparency is cut at half: alpha 0x80 shows, 0x7F
// does not.
bool Opaque(uint32_t pixel) { return (pixel >> 24) >= 0x80; }

// The image as a pixmap of the screen's default visual (true colour only),
// with its one-bit transparency mask.
bool MakeIconPixmaps(Display *display, Screen *screen, const kiv::unix::IconImage &image, Pixmap &pixmap,
                     Pixmap &mask) {
  Visual *visual = DefaultVisualOfScreen(screen);
  const int depth = DefaultDepthOfScreen(screen);
  if (visual->c_class != TrueColor && visual->c_class != DirectColor) return false;
  XImage *ximage = XCreateImage(display, visual, depth, ZPixmap, 0, nullptr, image.width, image.height, 32, 0);
  if (ximage == nullptr) return false;
  // The buffer must come from the malloc family, because XDestroyImage frees it together with the
  // image.
  ximage->data = static_cast<char *>(std::calloc(ximage->height, ximage->bytes_per_line));
  if (ximage->data == nullptr) {
    XDestroyImage(ximage);
    return false;
  }
  const unsigned bytes_per_mask_row = (image.width + 7) / 8;
  std::vector<char> bits(size_t{bytes_per_mask_row} * image.height, 0);
  for (unsigned y = 0; y < image.height; ++y)
    for (unsigned x = 0; x < image.width; ++x) {
      const uint32_t argb = image.pixels[size_t{y} * image.width + x];
      XPutPixel(ximage, x, y,
                Channel((argb >> 16) & 0xFF, visual->red_mask) | Channel((argb >> 8) & 0xFF, visual->green_mask) |
                    Channel(argb & 0xFF, visual->blue_mask));
      if (Opaque(argb)) {
        char &mask_byte = bits[size_t{y} * bytes_per_mask_row + x / 8];
        // Bitmap data puts the leftmost pixel in the lowest bit: x = 10 sets bit 2 of the row's
        // byte 1.
        mask_byte = static_cast<char>(mask_byte | (1 << (x % 8)));
      }
    }
  const Window root = RootWindowOfScreen(screen);
  pixmap = XCreatePixmap(display, root, image.width, image.height, depth);
  GC gc = XCreateGC(display, pixmap, 0, nullptr);
  XPutImage(display, pixmap, gc, ximage, 0, 0, 0, 0, image.width, image.height);
  XFreeGC(display, gc);
  XDestroyImage(ximage);
  mask = XCreateBitmapFromData(display, root, bits.data(), image.width, image.height);
  return true;
}

}  // namespace

void SetWindowIcon(Widget shell) {
  const std::vector<kiv::unix::IconImage> images = kiv::unix::DecodeIconFile(kNorvaneIcon, sizeof kNorvaneIcon);
  // The property needs an existing window, so an unrealized shell is left alone.
  if (images.empty() || !XtIsRealized(shell)) return;
  Display *display = XtDisplay(shell);

  // Width, height and the pixels of each size, every value a CARDINAL,
  // which Xlib takes as a long whatever its width.
  std::vector<unsigned long> cardinals;
  const kiv::unix::IconImage *largest = &images.front();
  for (const kiv::unix::IconImage &image : images) {
    cardinals.push_back(image.width);
    cardinals.push_back(image.height);
    cardinals.insert(cardinals.end(), image.pixels.begin(), image.pixels.end());
    if (image.width * image.height > largest->width * largest->height) largest = &image;
  }
  // The length counts values, not bytes: a 16 by 16 image adds 2 + 256 = 258.
  XChangeProperty(display, XtWindow(shell), XInternAtom(display, "_NET_WM_ICON", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<unsigned char *>(cardinals.data()),
                  static_cast<int>(cardinals.size()));

  // Both are set only when MakeIconPixmaps returns true, and must outlive this call because the
  // shell refers to them.
  Pixmap pixmap, mask;
  if (MakeIconPixmaps(display, XtScreen(shell), *largest, pixmap, mask))
    XtVaSetValues(shell, XtNiconPixmap, pixmap, XtNiconMask, mask, nullptr);
}
