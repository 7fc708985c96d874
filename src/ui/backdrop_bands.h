// The backdrop's gradient: bands of one height from the top of the client area down,
// each one step darker blue than the one above, black from the 256th band on. Plain
// arithmetic, shared by the paint code and the tests.
#ifndef KQSETUP_UI_BACKDROP_BANDS_H
#define KQSETUP_UI_BACKDROP_BANDS_H

namespace kq {

const int kBackdropBandsPerHeight = 220;  // the client height is cut into about this many bands
const int kBackdropTopBlue = 255;

struct BackdropBand {
  int top;     // first pixel row
  int bottom;  // one past the last row; the last band may reach past the client area
  int blue;    // the band's colour is red 0, green 0 and this blue
};

// The height of every band for a client area `clientBottom` pixels high: at least 1.
inline int BackdropBandHeight(int clientBottom) {
  int height = clientBottom / kBackdropBandsPerHeight;
  return height < 1 ? 1 : height;
}

// Band `index` (from 0) of a client area `clientBottom` pixels high. Returns 0 once the
// bands already cover the area.
inline int BackdropBandAt(int clientBottom, int index, BackdropBand* band) {
  const int height = BackdropBandHeight(clientBottom);
  const int top = index * height;
  if (index < 0 || top >= clientBottom) return 0;
  band->top = top;
  band->bottom = top + height;
  band->blue = index < kBackdropTopBlue ? kBackdropTopBlue - index : 0;
  return 1;
}

// The placement's progress below the application's name: the name of the file being
// placed on one line, and under it a framed bar, in a strip centred across the window.
const int kProgressTop = 400;       // the strip's first row, and the name line's
const int kProgressBarTop = 426;    // the bar's frame, from this row ...
const int kProgressBottom = 444;    // ... to this one (one past), the strip's end
const int kProgressWidth = 480;
const int kProgressBarInset = 2;    // the frame and a gap of one pixel around the fill
const int kProgressFillWidth = kProgressWidth - 2 * kProgressBarInset;  // a full bar

// The strip's left edge in a client area `clientRight` pixels wide.
inline int ProgressLeft(int clientRight) { return (clientRight - kProgressWidth) / 2; }

// How many of `width` pixels of the bar stand for `done` of `total` bytes; all of them
// once nothing is left, and never all before. Both are scaled down to 20 bits first, so
// that the product fits 32 bits for any width below 2,048 (the stub has no 64-bit
// division); `total` is rounded up as it shrinks and `done` down, so the one stays below
// the other.
inline int ProgressFill(unsigned long long done, unsigned long long total, int width) {
  if (done >= total) return width;
  while (total >= (1u << 20)) {
    total = (total + 1) >> 1;
    done >>= 1;
  }
  return static_cast<int>(static_cast<unsigned>(done) * static_cast<unsigned>(width) / static_cast<unsigned>(total));
}

}  // namespace kq

#endif
