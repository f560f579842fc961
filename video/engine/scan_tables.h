// Coefficient scan orders, the block layouts of the two inverse-DCT paths,
// and the default quantiser matrices.
//
// Natural order numbers a block's coefficients row by row (row * 8 + column).
// The MMX inverse DCT keeps each row's coefficients in the order
// 0 4 1 5 2 6 3 7, the pairs its row pass multiplies together. Matrices and
// scans are kept in the layout of the path that uses them.
#pragma once

#include <windows.h>

struct QuantRecord;

enum : int { LAYOUT_NATURAL = 0, LAYOUT_MMX = 1 };

// Scan index -> natural position.
inline constexpr BYTE ZigZagOrder[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                         12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                         35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                         58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
inline constexpr BYTE AlternateOrder[64] = {0,  8,  16, 24, 1, 9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49,
                                            41, 33, 26, 18, 3, 11, 4,  12, 19, 27, 34, 42, 50, 58, 35, 43,
                                            51, 59, 20, 28, 5, 13, 6,  14, 21, 29, 36, 44, 52, 60, 37, 45,
                                            53, 61, 22, 30, 7, 15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63};

// The default intra matrix in natural order; the default non-intra matrix is all 16.
inline constexpr BYTE DefaultIntraMatrix[64] = {8,  16, 19, 22, 26, 27, 29, 34,  //
                                                16, 16, 22, 24, 27, 29, 34, 37,  //
                                                19, 22, 26, 27, 29, 34, 34, 38,  //
                                                22, 22, 26, 27, 29, 34, 37, 40,  //
                                                22, 26, 27, 29, 32, 35, 40, 48,  //
                                                26, 27, 29, 32, 35, 40, 48, 58,  //
                                                26, 27, 29, 34, 38, 46, 56, 69,  //
                                                27, 29, 35, 38, 46, 56, 69, 83};

// Natural position -> position in the MMX block layout.
constexpr int MmxBlockPosition(int natural) { return (natural & ~7) + (natural & 3) * 2 + ((natural >> 2) & 1); }

// Natural position -> position in a layout.
constexpr int LayoutPosition(int layout, int natural) {
  return layout == LAYOUT_MMX ? MmxBlockPosition(natural) : natural;
}

// Scan index -> position, per layout: zigzag[LAYOUT_MMX][i] and so on.
struct ScanLayouts {
  BYTE zigzag[2][64];
  BYTE alternate[2][64];
};
constexpr ScanLayouts MakeScanLayouts() {
  ScanLayouts t{};
  for (int layout = 0; layout < 2; layout++) {
    for (int i = 0; i < 64; i++) {
      t.zigzag[layout][i] = static_cast<BYTE>(LayoutPosition(layout, ZigZagOrder[i]));
      t.alternate[layout][i] = static_cast<BYTE>(LayoutPosition(layout, AlternateOrder[i]));
    }
  }
  return t;
}
inline constexpr ScanLayouts Scans = MakeScanLayouts();

// The layout of the path the MMX flag selects.
int CoefficientLayout();

// Stores 64 values given in zig-zag order into matrix in the current layout.
void StoreZigZagMatrix(int32_t matrix[64], const BYTE values[64]);

// The default intra and non-intra matrices (and their chroma copies) in the
// current layout; clears the load flags.
void LoadDefaultMatrices(QuantRecord *record);
