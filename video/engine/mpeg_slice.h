// The slice and macroblock layers: decodes the slices of the current
// picture from VideoBits into FrameTarget, predicting from the reference
// stores, until a start code other than a slice ends the picture.
#pragma once

#include <cstdint>

namespace mpegslice {

// Paths chosen by the caller from the CPU flags.
struct Paths {
  bool mmx_idct;       // MMX inverse DCT and block stores (MMX block layout)
  bool sse2_idct;      // the same transform in 128-bit registers
  bool idct_pairs;     // and two blocks at once in 256-bit registers (AVX2)
  int motion_variant;  // mpegmc::Variant
  bool femms;          // end MMX sections with femms
};

// Picture geometry and the planes the picture reads and writes.
struct Frame {
  uint8_t *target[3];        // FrameTarget: already one line down for a bottom field
  const uint8_t *older[3];   // forward reference store
  const uint8_t *newest[3];  // backward reference (and the first field of this frame)
  int luma_stride, chroma_stride;  // frame strides
  int luma_width, luma_height;     // coded size of the frame
  int chroma_width, chroma_height;
};

// Result: 0 the picture is finished (a start code that is not a slice, or
// the data ended), with the cursor of VideoBits on that start code.
int DecodeSlices(const Frame &frame, const Paths &paths);

// Counters since start: macroblocks decoded, slices abandoned on an error
// (the picture decoder tells its caller of those) and skipped macroblocks
// predicted in runs (one rectangle per plane for a row of them).
extern uint64_t MacroblocksDecoded;
extern uint64_t SliceErrors;
extern uint64_t SkippedInRuns;

}  // namespace mpegslice
