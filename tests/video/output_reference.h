// A reference for the output conversion tests: test pictures with planes of
// exactly the size they need (so any read past them is caught by the address
// sanitizer), guarded output buffers, and a per-pixel conversion written
// straight from the rules (BT.601 in 16-bit fixed point, line blending,
// sub-picture weights, offsets, row and pixel skipping) for the plain layout.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "output_convert.h"
#include "subpicture_state.h"

namespace outref {

struct TestFrame {
  int width = 0, height = 0, luma_stride = 0, chroma_stride = 0;
  std::vector<BYTE> y, u, v;  // rows of the strides; chroma (height + 1) / 2 rows
  FrameView View() const;
  BYTE &Y(int row, int x) { return y[static_cast<size_t>(row) * luma_stride + x]; }
  BYTE &U(int row, int x) { return u[static_cast<size_t>(row) * chroma_stride + x]; }
  BYTE &V(int row, int x) { return v[static_cast<size_t>(row) * chroma_stride + x]; }
};

// Random samples over the whole byte range; strides at least the picture's.
TestFrame RandomFrame(int width, int height, int luma_stride, int chroma_stride, std::mt19937 *rng);
// Every sample the same.
TestFrame FlatFrame(int width, int height, BYTE y, BYTE u, BYTE v);

// Bytes an output target of these dimensions needs.
size_t TargetBytes(DWORD format, LONG stride, LONG height);

// An output buffer with guard bytes on both sides; the inside starts filled
// with a known byte, so rows the conversion must leave alone can be checked.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t bytes, BYTE fill = 0x5A);
  BYTE *data() { return bytes_.data() + kGuard; }
  size_t size() const { return size_; }
  std::vector<BYTE> Inside() const { return {bytes_.begin() + kGuard, bytes_.begin() + kGuard + size_}; }
  bool GuardsIntact() const;

 private:
  static constexpr size_t kGuard = 64;
  size_t size_;
  std::vector<BYTE> bytes_;
};

// BT.601 from the constants: (value x 8 x constant) >> 16, rounded down.
void ReferenceRgb(int y, int cb, int cr, int *r, int *g, int *b);

// The plain layout (output mode 0) of frame into a buffer holding before,
// with the sub-picture of state drawn when it is given and shown.
std::vector<BYTE> ReferenceConvert(const TestFrame &frame, const OutputTarget &target, const OutputOptions &options,
                                   const SubpictureState *state, std::vector<BYTE> before);

// A sub-picture state with a bitmap of random pixel types and contrasts
// over the given area, a random palette and unit colours.
struct TestSubpicture {
  SubpictureState state{};
  std::vector<BYTE> bitmap;
};
TestSubpicture RandomSubpicture(int left, int top, int width, int height, std::mt19937 *rng);

}  // namespace outref
