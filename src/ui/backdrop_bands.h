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

}  // namespace kq

#endif
