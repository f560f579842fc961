// Output conversion: a decoded 4:2:0 frame store into the negotiated output
// format (planar YV12, packed YUY2, RGB 565, 555, 24 or 32 bits).
//
// On the way a picture can have neighbouring lines blended against interlace
// artefacts (YUY2 and 16-bit RGB only), be written bottom-up, lose row pairs
// and pixel pairs at reduced quality, have its luma and chroma shifted, and
// get the DVD sub-picture blended in. Two families of output modes replace
// the plain layout: line doubling (0xA0 frame, 0xA1 top field) and two
// images (0x82 with black bands, 0xC2 interleaved).
//
// Colours follow the ITU-R BT.601 video-range equations in 16-bit fixed
// point: inputs scaled by 8, multiplied by the constants below with the high
// half of the product kept (value x constant / 8192, rounded down).
//
// Every write stays inside the output buffer the caller describes and every
// read inside the planes; sizes that do not fit are cut, never trusted.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "mpeg2_decoder.h"
#include "path_trace.h"
#include "subpicture_state.h"

// Output format indices of DecodeRequest::output_format_index.
enum : DWORD {
  OUTPUT_YV12 = 0,
  OUTPUT_YUY2 = 1,
  OUTPUT_RGB24 = 3,
  OUTPUT_RGB32 = 5,
  OUTPUT_RGB565 = 7,
  OUTPUT_RGB555 = 9,
};

// Output modes of DecodeRequest::output_mode.
enum : DWORD {
  OUTPUT_MODE_NORMAL = 0,
  OUTPUT_MODE_TWO_IMAGES_BANDED = 0x82,  // two half-height images with black rows between
  OUTPUT_MODE_TWO_IMAGES_WOVEN = 0xC2,   // two images on alternate rows
  OUTPUT_MODE_DOUBLE_FRAME = 0xA0,       // the frame's rows, each doubled
  OUTPUT_MODE_DOUBLE_FIELD = 0xA1,       // the top field's rows, each doubled
};

// BT.601 constants (value x constant / 8192).
enum : int {
  YUV_LUMA_GAIN = 9535,  // 1.164 on luma - 16
  YUV_CB_BLUE = 16531,   // 2.018
  YUV_CB_GREEN = -3203,  // -0.391
  YUV_CR_RED = 13074,    // 1.596
  YUV_CR_GREEN = -6660,  // -0.813
};

// Code paths of the converters; all give identical bytes.
enum OutputVariant : int { kOutputPlain = 0, kOutputMmx = 1, kOutputSse = 2, kOutputVariants = 3 };

// The path the CPU flags select: integer SSE (pavgb), else MMX, else plain.
OutputVariant SelectOutputVariant(DWORD feature_flags, DWORD has_mmx);

// The path trace: conversions per path, for tests that check which branch ran.
extern trace::Counter OutputVariantCalls[kOutputVariants];

// A decoded picture: three planes (4:2:0) and what may be read of them.
struct FrameView {
  const BYTE *plane[3] = {};   // Y, Cb, Cr
  size_t plane_bytes[3] = {};  // bytes readable from each pointer
  int luma_stride = 0;
  int chroma_stride = 0;
  int width = 0;   // horizontal_size
  int height = 0;  // vertical_size
};

// Where the picture goes.
struct OutputTarget {
  BYTE *buffer = nullptr;
  size_t bytes = 0;            // writable bytes from buffer on
  DWORD format = OUTPUT_YUY2;  // OUTPUT_*; any other index converts to YUY2
  LONG stride = 0;             // bytes per row (YV12: of the luma plane)
  LONG height = 0;             // rows; negative for a top-down RGB bitmap
  LONG width = 0;              // pixels per row when above 0, else as many as the stride holds
};

struct OutputOptions {
  DWORD mode = OUTPUT_MODE_NORMAL;
  LONG letterbox_shift = 8;  // two-image layouts: signed border, pixels
  LONG extra_lines = 20;     // two-image layouts: black rows between the images
  bool mpeg1 = false;        // one black row less for an MPEG-1 stream
  bool flip = false;         // the flip setting
  bool bottom_up = false;    // write bottom-up whatever the flip and height say
  bool blend = false;        // blend each line with its neighbours (YUY2, 16-bit RGB, layouts)
  int luma_offset = 0;       // -128..127, added with unsigned saturation
  BYTE cb_offset = 0;        // added modulo 256
  BYTE cr_offset = 0;
  DWORD quality = 0;  // 0..7: rows and pixels skipped by YUY2 and 16-bit RGB
};

// The sub-picture as one conversion draws it: the unit's and the highlight's
// colours as Y, Cb, Cr by pixel type, and where the bitmap lies.
struct SubpictureOverlay {
  const BYTE *bitmap = nullptr;
  size_t bitmap_bytes = 0;
  int left = 0, top = 0;  // top with the vertical shift applied
  int width = 0, height = 0;
  bool highlight = false;
  int hl_left = 0, hl_top = 0, hl_right = 0, hl_bottom = 0;  // inclusive
  BYTE colour[2][4][3] = {};                                 // [0 unit, 1 highlight][pixel type]{Y, Cb, Cr}
  BYTE hl_contrast[4] = {};
  bool marker = false;  // every pixel type 0 at contrast 4 in the marker colour
};

// Marker colour (Y, Cb, Cr).
enum : BYTE { MARKER_Y = 0xA0, MARKER_CB = 0x30, MARKER_CR = 0xC0 };

// Decides whether the next picture carries the sub-picture: when a highlight
// is active (which also sets state's compositing flag), the compositing flag
// is set, or marker mode is on. Fills overlay and returns true when there is
// something to draw.
bool PrepareSubpicture(SubpictureState *state, SubpictureOverlay *overlay);

// Converts one picture. overlay may be null.
void ConvertFrame(const FrameView &frame, const OutputTarget &target, const OutputOptions &options,
                  const SubpictureOverlay *overlay, OutputVariant variant);

// The decoder's converter: takes the request, settings and stream state of
// the decode call in progress and the process's sub-picture state. The
// request's output_size bounds the writes.
class COutputConverter : public IFrameConverter {
 public:
  void ConvertOutput(CMpeg2Decoder *decoder, BYTE *const planes[3], BYTE *output) override;
};

// One converter for the process.
IFrameConverter &StandardFrameConverter();

// The picture of a decoder as the converters read it.
FrameView DecoderFrame(const CMpeg2Decoder &decoder, BYTE *const planes[3]);
