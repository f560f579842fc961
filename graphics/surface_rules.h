// The surface-to-surface blends over locked regions: every pixel of a
// rows x cols region of the destination combined with the pixel at the same
// offset of the source (and of a mask, light or 8-bit map). The operations
// around them read the colour keys, lock and unlock the surfaces.
#pragma once

#include "blit_kernels.h"
#include "pixel_format.h"

namespace blit {

// The top-left pixel of a locked region and its row pitch in bytes.
struct View {
  BYTE *bits;
  ptrdiff_t pitch;
  BYTE *Row(int y) const { return bits + y * pitch; }
};

// A colour key test: a surface without a key, or a test not asked for,
// never matches.
struct KeyTest {
  bool active;
  WORD value;
  bool Matches(WORD p) const { return active && p == value; }
};

// Levels from percentages, limited as each operation needs.
int SurfaceLevel(int percent);  // percent * 32 / 100

// Source key: the pixel is skipped; destination key: it takes the source.
void SurfaceHalfRows(View dst, View src, int rows, int cols, const PixelFormat &pf, KeyTest srcKey, KeyTest dstKey);
void SurfaceAlphaRows(View dst, View src, int rows, int cols, int level, KeyTest srcKey, KeyTest dstKey);
void SurfaceByMaskRows(View dst, View src, View mask, int rows, int cols, const PixelFormat &pf, const BYTE *colour,
                       KeyTest srcKey);
void SurfaceTintRows(View dst, View src, int rows, int cols, const PixelFormat &pf, const BYTE *colour, KeyTest srcKey);
void SurfaceBrightenRows(View dst, View src, int rows, int cols, const PixelFormat &pf, int percent, KeyTest srcKey);
void SurfaceAddRows(View dst, View src, int rows, int cols, KeyTest srcKey);
// The light region covers the destination region; the source is read for the
// part of the destination inside the sub-rectangle, given as the columns
// [subLeft, subRight] and rows [subTop, subBottom] of the destination region.
struct SubRegion {
  int left, top, right, bottom;
  bool Contains(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};
void SurfaceAddLightRows(View dst, View src, View light, int rows, int cols, SubRegion sub, const PixelFormat &pf,
                         const BYTE *colour, KeyTest srcKey, KeyTest lightKey);
void SurfaceBrightenedRows(View dst, View src, int rows, int cols, const PixelFormat &pf, int level, int brightness,
                           KeyTest srcKey, KeyTest dstKey);
void SurfaceTintedRows(View dst, View src, int rows, int cols, const PixelFormat &pf, const BYTE *colour, int level,
                       KeyTest srcKey, KeyTest dstKey);
void SurfaceFadeRows(View dst, View src, int rows, int cols, bool is565, int level);
void SurfaceFadePairRows(View dst, View src, int rows, int cols, bool is565, int level);
void SurfaceDarkenRows(View dst, int rows, int cols, bool is565, const BYTE *map, long mapPitch);
void SurfaceLightenRows(View dst, int rows, int cols, bool is565, const BYTE *map, long mapPitch);

}  // namespace blit
