// The slice and macroblock layers: decodes the slices of the current
// picture from VideoBits into FrameTarget, predicting from the reference
// stores, until a start code other than a slice ends the picture.
#pragma once

#include <cstdint>

#include "mpeg_idct.h"
#include "mpeg_motion.h"
#include "path_trace.h"

namespace mpegslice {

// The kernels of the picture, chosen by the caller from the CPU flags.
struct Kernels {
  const mpegidct::BlockTable *blocks;  // inverse DCT and block stores
  const mpegmc::PredictTable *motion;  // motion compensation
  bool mmx_section;                    // some of them leave MMX state: every macroblock ends its section
  bool femms;                          // ... with femms (3DNow!), else emms
};

// Picture geometry and the planes the picture reads and writes.
struct Frame {
  uint8_t *target[3];              // FrameTarget: already one line down for a bottom field
  const uint8_t *older[3];         // forward reference store
  const uint8_t *newest[3];        // backward reference (and the first field of this frame)
  int luma_stride, chroma_stride;  // frame strides
  int luma_width, luma_height;     // coded size of the frame
  int chroma_width, chroma_height;
};

// Result: 0 the picture is finished (a start code that is not a slice, or
// the data ended), with the cursor of VideoBits on that start code.
// damaged_slices: the slices abandoned on an error (the picture decoder
// tells its caller of those).
int DecodeSlices(const Frame &frame, const Kernels &kernels, uint32_t *damaged_slices);

// The path trace: macroblocks decoded, slices abandoned on an error and
// skipped macroblocks predicted in runs (one rectangle per plane for a row
// of them).
extern trace::Counter MacroblocksDecoded;
extern trace::Counter SliceErrors;
extern trace::Counter SkippedInRuns;

}  // namespace mpegslice
