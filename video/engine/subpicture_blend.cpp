// Sub-picture compositing: the DVD sub-picture bitmap blended into the
// picture rows while they are converted.
//
// Each bitmap byte holds a pixel type (bits 0-1) and its contrast (bits
// 4-7). A pixel takes the unit's colour for its type and its own contrast, or
// inside an active button highlight the highlight's colour and contrast for
// its type. Contrast c weighs the colour by k = c + 1 sixteenths (c = 0 leaves
// the video), each sample becoming (video x (16 - k) >> 4) + (colour x k >> 4).
// Cb and Cr of a pixel pair follow the pair's first pixel.
#include <algorithm>

#include "output_internal.h"

namespace {

int ClampToInt(long long v, long long lo, long long hi) { return static_cast<int>(std::clamp(v, lo, hi)); }

inline BYTE Mix(BYTE video, BYTE colour, int k) {
  return static_cast<BYTE>(((video * (16 - k)) >> 4) + ((colour * k) >> 4));
}

}  // namespace

bool PrepareSubpicture(SubpictureState *state, SubpictureOverlay *overlay) {
  // One copy of the items the other threads may change while the picture is
  // converted.
  SubpictureState s;
  {
    std::lock_guard<std::recursive_mutex> hold(SubpictureLock);
    if (state->highlight.hliss) state->compositing = 1;
    s = *state;
  }
  const bool highlight = s.highlight.hliss != 0;
  if (!highlight && !s.compositing && !s.marker_mode) return false;
  if (!s.bitmap || s.width == 0 || s.height == 0) return false;

  SubpictureOverlay o;
  o.bitmap = s.bitmap;
  o.bitmap_bytes = s.bitmap_bytes;
  o.width = ClampToInt(s.width, 0, 1 << 16);
  // Only the rows the bitmap holds.
  o.height = ClampToInt(std::min<unsigned long long>(s.height, s.bitmap_bytes / o.width), 0, 1 << 16);
  if (o.height == 0) return false;
  o.left = ClampToInt(s.left, 0, 1 << 16);
  o.top = ClampToInt(static_cast<long long>(s.top) + (highlight ? 0 : s.vertical_shift), -(1 << 20), 1 << 20);
  o.highlight = highlight;
  o.hl_left = s.highlight.start_x;
  o.hl_top = s.highlight.start_y;
  o.hl_right = s.highlight.stop_x;
  o.hl_bottom = s.highlight.stop_y;
  for (int t = 0; t < 4; t++) {
    const BYTE *e = s.palette[s.unit_colours[t] & 15];
    o.colour[0][t][0] = e[PALETTE_Y];
    o.colour[0][t][1] = e[PALETTE_CB];
    o.colour[0][t][2] = e[PALETTE_CR];
  }
  // The highlight's nibbles by pixel type: background, pattern, emphasis 1, 2.
  const BYTE *cc = s.highlight.colcon;
  const BYTE colours[4] = {static_cast<BYTE>(cc[1] & 15), static_cast<BYTE>(cc[1] >> 4), static_cast<BYTE>(cc[0] & 15),
                           static_cast<BYTE>(cc[0] >> 4)};
  const BYTE contrasts[4] = {static_cast<BYTE>(cc[3] & 15), static_cast<BYTE>(cc[3] >> 4),
                             static_cast<BYTE>(cc[2] & 15), static_cast<BYTE>(cc[2] >> 4)};
  for (int t = 0; t < 4; t++) {
    const BYTE *e = s.palette[colours[t]];
    o.colour[1][t][0] = e[PALETTE_Y];
    o.colour[1][t][1] = e[PALETTE_CB];
    o.colour[1][t][2] = e[PALETTE_CR];
    o.hl_contrast[t] = contrasts[t];
  }
  o.marker = s.marker_mode != 0;
  *overlay = o;
  return true;
}

namespace outconv {

bool OverlayCoversRow(const SubpictureOverlay &o, int row, int x0, int n) {
  const int b = row - o.top;
  if (b < 0 || b >= o.height) return false;
  return std::max(x0, o.left) < std::min(x0 + n, o.left + o.width);
}

void CompositeRow(const SubpictureOverlay &o, int row, int x0, BYTE *y, BYTE *u, BYTE *v, int n) {
  if (!OverlayCoversRow(o, row, x0, n)) return;
  const BYTE *bits = o.bitmap + static_cast<size_t>(row - o.top) * o.width;
  const int begin = std::max(x0, o.left), end = std::min(x0 + n, o.left + o.width);
  const bool highlight_row = o.highlight && row >= o.hl_top && row <= o.hl_bottom;
  static const BYTE kMarker[3] = {MARKER_Y, MARKER_CB, MARKER_CR};
  for (int x = begin; x < end; x++) {
    const BYTE *colour;
    int contrast;
    if (o.marker) {
      colour = kMarker;
      contrast = 4;
    } else {
      const BYTE byte = bits[x - o.left];
      const int type = byte & 3;
      if (highlight_row && x >= o.hl_left && x <= o.hl_right) {
        colour = o.colour[1][type];
        contrast = o.hl_contrast[type];
      } else {
        colour = o.colour[0][type];
        contrast = byte >> 4;
      }
    }
    if (contrast == 0) continue;
    const int k = contrast + 1;
    const int j = x - x0;
    y[j] = Mix(y[j], colour[0], k);
    if ((j & 1) == 0) {
      u[j / 2] = Mix(u[j / 2], colour[1], k);
      v[j / 2] = Mix(v[j / 2], colour[2], k);
    }
  }
}

}  // namespace outconv
