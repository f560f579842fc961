// Inside the output conversion: the row plan that every layout reduces to,
// and the sub-picture blend of one row.
//
// A plan says, for each output row from the top of the picture as it is
// shown (the writers turn it upside down for bottom-up buffers), whether the
// row is left as it is, filled black, or shows a source row of one of at most
// two images. An image is a view of the frame store: its rows are the frame's
// rows or the top field's rows, with a black border of some pixels at the
// left that either covers the picture's first pixels or pushes the picture
// right.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "output_convert.h"

namespace outconv {

struct PlanImage {
  int border = 0;      // pixels of black at the left of each row (even)
  bool cover = false;  // the border hides the first pixels instead of pushing them right
  bool field = false;  // source rows are the top field's: frame row 2i, chroma row i
  int src_rows = 0;    // source rows this image takes (line blending stops at its last)
};

enum RowKind : uint8_t { kRowUntouched = 0, kRowBlack = 1, kRowPicture = 2 };

struct PlanRow {
  RowKind kind = kRowUntouched;
  uint8_t image = 0;
  int src = 0;    // source row of the image
  int src2 = -1;  // when not negative: the row is the average of src and src2
};

struct Plan {
  std::vector<PlanRow> rows;  // one per output row, top first
  PlanImage images[2];
};

struct PlanInput {
  int picture_rows = 0;  // rows of the picture that may be read
  int rows = 0;          // output rows
  int width = 0;         // output pixels per row
  DWORD mode = OUTPUT_MODE_NORMAL;
  LONG letterbox_shift = 0;
  LONG extra_lines = 0;
  bool mpeg1 = false;
  DWORD quality = 0;  // 0 unless the format skips rows at reduced quality
};

void BuildPlan(const PlanInput &input, Plan *plan);

// Whether an output mode replaces the plain layout (two images, line doubling).
inline bool IsLayoutMode(DWORD mode) { return (mode & 0x83) == 0x82 || ((mode & 0xA0) == 0xA0 && (mode & 3) <= 1); }

// Pixel pairs kept in each group of four pairs at an output quality (bit p
// for pair p); 0xF keeps every pixel.
unsigned KeptPairs(DWORD quality);

// Whether the overlay has pixels in columns [x0, x0 + n) of picture row row.
bool OverlayCoversRow(const SubpictureOverlay &overlay, int row, int x0, int n);

// Blends the overlay into picture row row: y holds the n luma samples of
// columns x0.. (x0 even), u and v one sample per pixel pair.
void CompositeRow(const SubpictureOverlay &overlay, int row, int x0, BYTE *y, BYTE *u, BYTE *v, int n);

}  // namespace outconv
