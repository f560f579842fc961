// LPCM conversion and the fitting of decoded PCM to the output format.
#include "audio_pcm.h"

#include <cstring>
#include <vector>

namespace {

inline int Be16(const BYTE *p) { return SHORT(WORD(p[0] << 8 | p[1])); }

inline void PutLe16(BYTE *p, int v) {
  p[0] = BYTE(v & 0xFF);
  p[1] = BYTE((v >> 8) & 0xFF);
}

inline int Le16(const BYTE *p) { return SHORT(WORD(p[0] | p[1] << 8)); }

// Writes one output frame from left and right.
inline BYTE *PutFrame(BYTE *out, int left, int right, int outChannels) {
  if (outChannels == 1) {
    PutLe16(out, (left + right) >> 1);
    return out + 2;
  }
  PutLe16(out, left);
  PutLe16(out + 2, right);
  return out + 4;
}

// Offset in a 20/24-bit group of the high part of interleaved sample s.
inline DWORD HighPartOffset(DWORD s, int bits) {
  const DWORD runBytes = 4 * DWORD(bits) / 8;  // a run of four samples
  return (s / 4) * runBytes + (s % 4) * 2;
}

}  // namespace

DWORD ConvertLpcmGroups(const LpcmLayout &layout, const BYTE *in, DWORD groups, BYTE *out, int outChannels,
                        DWORD divider, DWORD *phase) {
  const DWORD ch = DWORD(layout.channels);
  const DWORD groupFrames = layout.GroupFrames(), groupBytes = layout.GroupBytes();
  const DWORD d = divider ? divider : 1;
  BYTE *o = out;
  for (DWORD g = 0; g < groups; ++g, in += groupBytes) {
    for (DWORD f = 0; f < groupFrames; ++f) {
      const bool keep = (*phase)++ % d == 0;
      if (*phase >= d) *phase = 0;
      if (!keep) continue;
      int left, right;
      if (layout.bits == 16) {
        left = Be16(in + f * ch * 2);
        right = ch > 1 ? Be16(in + f * ch * 2 + 2) : left;
      } else {
        left = Be16(in + HighPartOffset(f * ch, layout.bits));
        right = ch > 1 ? Be16(in + HighPartOffset(f * ch + 1, layout.bits)) : left;
      }
      o = PutFrame(o, left, right, outChannels);
    }
  }
  return DWORD(o - out) / DWORD(2 * outChannels);
}

DWORD ConformPcm(BYTE *pcm, DWORD frames, int srcChannels, int outChannels, DWORD divider, DWORD *phase) {
  const DWORD d = divider ? divider : 1;
  if (srcChannels == outChannels && d == 1) return frames * DWORD(2 * outChannels);
  // The largest frame is 1536 stereo samples; a copy keeps the rewrite simple in every direction.
  thread_local std::vector<BYTE> copy;
  const size_t bytes = size_t(frames) * size_t(2 * srcChannels);
  copy.assign(pcm, pcm + bytes);
  BYTE *o = pcm;
  for (DWORD f = 0; f < frames; ++f) {
    const bool keep = (*phase)++ % d == 0;
    if (*phase >= d) *phase = 0;
    if (!keep) continue;
    const BYTE *s = copy.data() + size_t(f) * size_t(2 * srcChannels);
    const int left = Le16(s), right = srcChannels > 1 ? Le16(s + 2) : left;
    o = PutFrame(o, left, right, outChannels);
  }
  return DWORD(o - pcm);
}
