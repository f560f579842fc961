// Run-length frame data as it comes from a sprite file, drawn in every
// run-length mode: the walk must read only the data and write only the
// region, and the MMX paths must draw what the plain paths draw.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "blend_tables.h"
#include "blit_kernels.h"
#include "blit_modes.h"
#include "options.h"

namespace {

PixelFormat Format(bool is565) {
  PixelFormat f{};
  f.redMask = is565 ? 0xF800 : 0x7C00;
  f.greenMask = is565 ? 0x07E0 : 0x03E0;
  f.blueMask = 0x001F;
  f.blueLoss = 3;
  f.greenLoss = is565 ? 2 : 3;
  f.redLoss = 3;
  f.greenShift = 5;
  f.redShift = is565 ? 11 : 10;
  return f;
}

void Draw(int mode, const blit::Target &t, const blit::Frame &f, const PixelFormat &pf) {
  static const BYTE colour[4] = {90, 200, 30, 0};
  switch (mode) {
    case 0: blit::CopyRle(t, f); break;
    case 1: blit::HalfRle(t, f, pf, 0x1234); break;
    case 2: blit::AlphaRle(t, f, pf, 13, 0x1234); break;
    case 3: blit::GreyAlphaRle(t, f, pf); break;
    case 4: blit::TintRle(t, f, pf, colour); break;
    case 5: blit::LightMaskRle(t, f, pf, -7); break;
    case 6: blit::HalfBrightRle(t, f, pf, colour, 0x1234); break;
    case 7: blit::KeyedBrightRle(t, f, pf, colour, blit::BrightKey::Green); break;
    default: blit::ShadowRle(t, f, pf, 9); break;
  }
}

}  // namespace

// Input: width, left, top, cols, rows (one byte each), layout byte, then the
// frame's words.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 6) return 0;
  const int width = data[0] + 1, left = data[1] % width, top = data[2] % 16;
  const int cols = 1 + data[3] % (width - left), rows = 1 + data[4] % 16;
  const bool is565 = data[5] & 1;
  const size_t words = (size - 6) / 2;
  std::vector<WORD> frame(words);
  if (words) std::memcpy(frame.data(), data + 6, words * 2);
  const PixelFormat pf = Format(is565);
  EnsureBlendTables(&pf);
  const blit::Frame f{frame.data(), frame.data() + words, width, left, top};
  if (!blit::RleFits(f, cols)) return 0;  // no data: the workers draw nothing
  for (int mode = 0; mode < 9; ++mode) {
    std::vector<BYTE> plain(size_t(rows) * cols * 2), mmx;
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = BYTE(i * 7);
    mmx = plain;
    UseMmx = 0;
    Draw(mode, blit::Target{plain.data(), cols * 2, rows, cols}, f, pf);
    UseMmx = 1;
    Draw(mode, blit::Target{mmx.data(), cols * 2, rows, cols}, f, pf);
    if (plain != mmx) abort();
  }
  return 0;
}
