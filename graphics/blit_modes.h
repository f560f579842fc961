// The drawing modes over a locked destination region: each takes the region,
// the frame and the mode's prepared parameters, and walks the frame with the
// layout's rule; a mode with an MMX twin takes its kernel from the table
// UseMmx chooses (kernels.h). The workers around them fetch the pixel format,
// gate the level and lock the surface.
#pragma once

#include "blit_kernels.h"
#include "pixel_format.h"

namespace blit {

// Level of an opacity percent: percent * 32 / 100, truncated toward zero.
// Gated: 0 or less means nothing is drawn; at most 31.
int GatedLevel(int percent);
// Signed: limited to -31..31.
int SignedLevel(int percent);

void CopyRle(const Target &t, const Frame &f);
void CopyRaw(const Target &t, const Frame &f);
void HalfRle(const Target &t, const Frame &f, const PixelFormat &pf, WORD key);
void HalfRleNoKey(const Target &t, const Frame &f, const PixelFormat &pf);
void HalfRaw(const Target &t, const Frame &f, const PixelFormat &pf);
void AlphaRle(const Target &t, const Frame &f, const PixelFormat &pf, int level, WORD key);
void AlphaRaw(const Target &t, const Frame &f, const PixelFormat &pf, int level);
void GreyAlphaRle(const Target &t, const Frame &f, const PixelFormat &pf);
void LightMaskRle(const Target &t, const Frame &f, const PixelFormat &pf, int level);
void TintRle(const Target &t, const Frame &f, const PixelFormat &pf, const BYTE *colour);
void HalfBrightRle(const Target &t, const Frame &f, const PixelFormat &pf, const BYTE *colour, WORD key);
void AlphaBrightRle(const Target &t, const Frame &f, const PixelFormat &pf, int level, const BYTE *colour);
void KeyedBrightRle(const Target &t, const Frame &f, const PixelFormat &pf, const BYTE *colour, BrightKey key);
void ShadowRle(const Target &t, const Frame &f, const PixelFormat &pf, int level);

}  // namespace blit
