// Frame capture through the 24-bit converter: always bottom-up, no line
// blending, offsets or sub-picture: the picture as decoded.
#include "frame_capture.h"

#include <cstring>
#include <mutex>

#include "cpu_features.h"
#include "mpeg2_decoder.h"
#include "output_convert.h"
#include "stream_state.h"

size_t CaptureRgb24Stride(DWORD width) { return (static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3); }

size_t CaptureRgb24Bytes(DWORD width, DWORD height) { return CaptureRgb24Stride(width) * height; }

int CMpeg2Decoder::CaptureRgb24(BYTE *bits, size_t bytes) {
  std::lock_guard<std::mutex> hold(lock_);
  const DWORD width = Sequence.horizontal_size, height = Sequence.vertical_size;
  if (!bits || width == 0 || height == 0 || Sequence.chroma_format != CHROMA_420) return 0;
  const size_t need = CaptureRgb24Bytes(width, height);
  if (bytes < need || !FrameOlder[0]) return 0;
  // Row padding, and rows the planes cannot supply, stay black.
  std::memset(bits, 0, need);
  OutputTarget target;
  target.buffer = bits;
  target.bytes = need;
  target.format = OUTPUT_RGB24;
  target.stride = static_cast<LONG>(CaptureRgb24Stride(width));
  target.height = static_cast<LONG>(height);
  OutputOptions options;
  options.bottom_up = true;
  ConvertFrame(DecoderFrame(*this, FrameOlder), target, options, nullptr,
               SelectOutputVariant(CpuFeatureFlags, CpuHasMmx));
  return 1;
}
