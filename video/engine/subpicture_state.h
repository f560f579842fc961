// The DVD sub-picture state of the process.
//
// The sub-picture decoder renders each sub-picture unit into a bitmap of one
// byte per pixel and keeps its colours, contrasts and display area here; the
// sub-picture property set delivers the palette and the button highlight.
// The output conversion reads the display side (palette, unit colours,
// bitmap, display area, highlight, compositing flag, vertical shift, marker
// mode) to blend the sub-picture into the pictures it converts, and sets the
// compositing flag while a highlight is active. Like the stream state it
// exists once per process.
//
// The sub-picture decoder of the filter owns the state; it, the property
// set, the control interface and the converter reach it only while they
// hold SubpictureLock (the converter while it takes a copy of the items it
// draws from, see output_convert.h, PrepareSubpicture). The bitmap itself is
// written only between conversions (the filter's decode lock), never while
// a picture is converted.
#pragma once

#include <windows.h>

#include <cstddef>
#include <mutex>

// Pixel types of the bitmap (bits 0-1 of each byte); their contrast is in
// bits 4-7.
enum : BYTE {
  SUBPICTURE_BACKGROUND = 0,
  SUBPICTURE_PATTERN = 1,
  SUBPICTURE_EMPHASIS1 = 2,
  SUBPICTURE_EMPHASIS2 = 3,
};

#pragma pack(push, 1)
// A button highlight, in the 24-byte layout in which the DVD navigator
// delivers it through the sub-picture property set.
struct SubpictureHighlight {
  WORD hliss;  // highlight status: the highlight is active when not 0
  WORD reserved;
  DWORD start_ptm;  // presentation times (not used for drawing)
  DWORD end_ptm;
  WORD start_x;  // the rectangle in picture pixels, stop values inclusive
  WORD start_y;
  WORD stop_x;
  WORD stop_y;
  // Palette indices and contrasts per pixel type, a nibble each:
  // colours [0] = emphasis 1 | emphasis 2 << 4, [1] = background | pattern << 4;
  // contrasts [2] and [3] in the same layout.
  BYTE colcon[4];
};
#pragma pack(pop)
static_assert(sizeof(SubpictureHighlight) == 24, "highlight property layout");

// One palette entry as the property set delivers it.
enum : int { PALETTE_RESERVED = 0, PALETTE_Y = 1, PALETTE_CR = 2, PALETTE_CB = 3 };

enum : DWORD {
  SUBPICTURE_UNIT_BUFFER_BYTES = 0x10000,
  SUBPICTURE_BITMAP_BYTES = 345600,  // the bitmap's first allocation (720 x 480)
};

struct SubpictureState {
  // ---- Read by the output conversion ----
  BYTE palette[16][4];     // PALETTE_* bytes per entry
  BYTE unit_colours[4];    // palette indices of the unit, by pixel type
  BYTE unit_contrasts[4];  // contrasts 0..15 of the unit, by pixel type
  // Display area: the bitmap (rows of `width` bytes, top row first, the two
  // fields' lines interleaved) and where its top-left pixel lands.
  const BYTE *bitmap;   // the display bitmap, or null
  size_t bitmap_bytes;  // bytes readable at bitmap
  DWORD left;           // picture column of the bitmap's first column
  DWORD top;            // picture row of its first row (even)
  DWORD width;
  DWORD height;
  SubpictureHighlight highlight;
  DWORD compositing;    // the sub-picture is shown
  LONG vertical_shift;  // rows added to top while no highlight is active
  DWORD marker_mode;    // draw the whole display area in one marker colour

  // ---- The sub-picture decoder's own ----
  BYTE *unit;           // start of the current unit in the unit buffer
  BYTE *unit_write;     // end of the bytes collected in the unit buffer
  DWORD current_field;  // 0 top, 1 bottom: the field the pixel decoder reads
  SubpictureHighlight last_highlight;
  DWORD composit_on;        // from the property set; set by every highlight too
  DWORD pixel_data_end;     // offset of the unit's display-control table
  BYTE *bitmap_allocation;  // the bitmap's memory
  DWORD unit_complete;      // a complete unit waits in the unit buffer
  WORD field_offsets[2];    // top and bottom field pixel data, from the unit start
  DWORD display_pending;    // a later display-control sequence waits for its delay
  DWORD decode_column;      // pixel decoder position in the bitmap
  DWORD decode_line;
};

extern SubpictureState Subpicture;
// The lock of Subpicture (recursive: the decoder's steps call one another).
extern std::recursive_mutex SubpictureLock;
