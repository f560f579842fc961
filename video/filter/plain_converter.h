// A plain converter from the engine's 4:2:0 frame stores into the output
// formats (YV12, YUY2, RGB 24, 32, 565 and 555) with the DVD sub-picture
// composited into the packed ones, and the 24-bit capture of the picture
// shown last. The engine calls ConvertOutput for every picture it outputs.
#pragma once

#include <windows.h>

#include "mpeg2_decoder.h"

class CPlainFrameConverter : public IFrameConverter {
 public:
  void ConvertOutput(CMpeg2Decoder *decoder, BYTE *const planes[3], BYTE *output) override;
  // The older reference picture (the I or P picture shown last) as bottom-up
  // 24-bit rows of horizontal_size x 3 bytes; false before any picture.
  bool CaptureRgb24(BYTE *bits);
};
