// The AC-3 engine: the decode contract, the frame loop, dequantisation,
// coupling, rematrixing, synthesis, the stereo downmix and the burst output.
#include "ac3_decoder.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ac3_internal.h"
#include "ac3_tables.h"
#include "audio_bitreader.h"
#include "audio_cpu.h"

using namespace ac3;

namespace {

const float kCentreLevel[4] = {0.7071068f, 0.5946035f, 0.5f, 0.5946035f};
const float kSurroundLevel[4] = {0.7071068f, 0.5f, 0.0f, 0.5f};
constexpr float kMinus3dB = 0.7071f;

// Scans [p, end) for the two sync bytes; a repeated first byte restarts
// the match. Returns the first byte of the sync word, or null.
const BYTE *FindPair(const BYTE *p, const BYTE *end, BYTE first, BYTE secondMin, bool exact) {
  if (!p || !end || p >= end) return nullptr;
  for (; p + 1 < end; ++p) {
    if (p[0] != first) continue;
    BYTE s = p[1];
    if (exact ? s == secondMin : s >= secondMin) return p;
  }
  return nullptr;
}

// Multipliers from mantissa word to coefficient for each exponent, with the
// channel's dynamic range and dialogue gains and the engine's scale (the
// synthesis output is twice the sample value). Rebuilt only when the gain
// words change.
struct GainCache {
  int dynrng = -1, dialnorm = -1;
  float mult[25];
};
GainCache g_gains[2];

const float *GainTable(int which, int dynrng, int dialnorm) {
  GainCache &c = g_gains[which];
  if (c.dynrng == dynrng && c.dialnorm == dialnorm) return c.mult;
  int x = (dynrng >> 5) & 7;
  if (x & 4) x -= 8;
  int y = dynrng & 31;
  double gain = std::ldexp((32 + y) / 32.0, x);
  if (dialnorm > 0) gain *= std::pow(2.0, (dialnorm - 31) / 6.0);
  for (int e = 0; e < 25; ++e) c.mult[e] = static_cast<float>(gain * std::ldexp(1.0, 1 - e) / 32768.0);
  c.dynrng = dynrng;
  c.dialnorm = dialnorm;
  return c.mult;
}

// Coefficients of one full-bandwidth channel: its own bins, then its share
// of the coupling channel.
void Dequantize(int ch) {
  BlockState &b = g.blk;
  const Bsi &bsi = g.bsi;
  const bool second = bsi.acmod == 0 && ch == 1;
  const float *mult = GainTable(second ? 1 : 0, second ? b.dynrng2 : b.dynrng, second ? bsi.dialnorm2 : bsi.dialnorm);
  float *c = g.coef[ch];
  const SHORT *m = b.mant[ch];
  const BYTE *e = b.exps[ch];
  int end = std::min(b.endmant[ch], 256);
  int bin = 0;
  for (; bin < end; ++bin) c[bin] = static_cast<float>(std::max<int>(m[bin], -32767)) * mult[e[bin]];
  if (b.cplinu && b.chincpl[ch]) {
    const SHORT *cm = b.mant[kCpl];
    const BYTE *ce = b.exps[kCpl];
    const BYTE *cb = b.bap[kCpl];
    const bool dither = b.dithflag[ch] != 0;
    const bool phase = bsi.acmod == 2 && b.phsflginu && ch == 1;
    int band = -1;
    float co = 0;
    bin = b.cplstrtmant;
    for (int sb = 0; sb < b.ncplsubnd; ++sb) {
      if (sb == 0 || !b.cplbndstrc[sb]) {
        ++band;
        co = b.cplco[ch][band] * 8.0f;
        if (phase && b.phsflg[band]) co = -co;
      }
      for (int k = 0; k < 12; ++k, ++bin) {
        int v = (dither && cb[bin] == 0) ? DitherStep(g_dither) : std::max<int>(cm[bin], -32767);
        c[bin] = static_cast<float>(v) * mult[ce[bin]] * co;
      }
    }
  }
  for (; bin < 256; ++bin) c[bin] = 0.0f;
}

void Rematrix() {
  static const int kBands[5] = {13, 25, 37, 61, 253};
  const BlockState &b = g.blk;
  int limit = std::min(b.endmant[0], b.endmant[1]);
  for (int i = 0; i < b.nrematbnd; ++i) {
    if (!b.rematflg[i]) continue;
    int hi = std::min(kBands[i + 1], limit);
    for (int bin = kBands[i]; bin < hi; ++bin) {
      float l = g.coef[0][bin], r = g.coef[1][bin];
      g.coef[0][bin] = l + r;
      g.coef[1][bin] = l - r;
    }
  }
}

// Overlap-add into pcm and keep the second half for the next block, both
// held within +-2.
void Overlap(int ch, float *pcm) {
  const float *x = g.out[ch];
  float *d = g.delay[ch];
  const __m128 two = _mm_set1_ps(2.0f), minus = _mm_set1_ps(-2.0f);
  for (int n = 0; n < 256; n += 4) {
    __m128 v = _mm_mul_ps(two, _mm_add_ps(_mm_loadu_ps(x + n), _mm_loadu_ps(d + n)));
    _mm_storeu_ps(pcm + n, _mm_min_ps(two, _mm_max_ps(minus, v)));
    _mm_storeu_ps(d + n, _mm_min_ps(two, _mm_max_ps(minus, _mm_loadu_ps(x + 256 + n))));
  }
}

}  // namespace

// ---------------------------------------------------------------------------

CAc3Decoder::CAc3Decoder(AudioDecoderOwner *owner, CMpegAudioDecoder *mpeg) : owner_(owner), mpeg_(mpeg) {
  BuildTransformTables();
}

CAc3Decoder::~CAc3Decoder() = default;

int CAc3Decoder::Reset() {
  CAutoLock hold(&lock_);
  BuildTransformTables();
  std::memset(g.delay, 0, sizeof g.delay);
  std::memset(g.out, 0, sizeof g.out);
  std::memset(&g.bsi, 0, sizeof g.bsi);
  ClearBlockState();
  return 0;
}

bool CAc3Decoder::IsCrcValid() { return AudioBitReader.crc == 0; }

int CAc3Decoder::Resync() {
  AudioBitReaderState &r = AudioBitReader;
  const bool mpeg = owner_ && owner_->streamType == kAudioStreamMpeg;
  const BYTE first = mpeg ? 0xFF : 0x0B;
  const BYTE *found = FindPair(r.read, r.end, first, mpeg ? 0xF0 : 0x77, !mpeg);
  r.bitOffset = 0;
  if (found) {
    r.read = found;
    return 1;
  }
  if (r.end && r.read && r.read < r.end)
    r.read = r.end[-1] == first ? r.end - 1 : r.end;
  else if (r.end && r.read > r.end)
    r.read = r.end;
  return 0;
}

DWORD Ac3FrameBytes(const BYTE *p, const BYTE *end) {
  if (!p || !end || end - p < 6 || p[0] != 0x0B || p[1] != 0x77) return 0;
  int fscod = p[4] >> 6, frmsizecod = p[4] & 63, bsid = p[5] >> 3;
  if (fscod == 3 || frmsizecod > 37 || bsid > 10) return 0;
  return kFrameWords[frmsizecod][fscod] * 2u;
}

namespace {

// The first frame that begins inside the len bytes from sync on (behind the
// sync word itself) and is followed by a sync word where it ends, or by the
// end of the data; null when there is none.
const BYTE *FrameInside(const BYTE *sync, DWORD len, const BYTE *end) {
  const BYTE *last = end - sync > static_cast<ptrdiff_t>(len) ? sync + len : end;
  for (const BYTE *q = FindPair(sync + 2, last, 0x0B, 0x77, true); q; q = FindPair(q + 1, last, 0x0B, 0x77, true)) {
    DWORD n = Ac3FrameBytes(q, end);
    if (!n || end - q < static_cast<ptrdiff_t>(n)) continue;
    const BYTE *after = q + n;
    if (after == end || (end - after >= 2 && after[0] == 0x0B && after[1] == 0x77)) return q;
  }
  return nullptr;
}

}  // namespace

namespace {

// The six channel outputs of one block to 256 stereo sample pairs.
struct DownmixMatrix {
  float left[5], right[5];
};

DownmixMatrix MakeMatrix(int acmod, int cmixlev, int surmixlev, bool surround, int dualMono) {
  DownmixMatrix m{};
  const float clev = kCentreLevel[cmixlev & 3], slev = kSurroundLevel[surmixlev & 3];
  const float h = kMinus3dB;
  // Coefficients on the channels in stream order (L, C, R, S / Ls, Rs).
  switch (acmod) {
    case 0:
      switch (dualMono) {
        case 0: m.left[0] = m.right[0] = h; break;
        case 1: m.left[1] = m.right[1] = h; break;
        case 3: m.left[0] = m.right[0] = m.left[1] = m.right[1] = 0.5f; break;
        default: m.left[0] = m.right[1] = 1.0f; break;
      }
      break;
    case 1: m.left[0] = m.right[0] = h; break;
    case 2: m.left[0] = m.right[1] = 1.0f; break;
    case 3:
      m.left[0] = m.right[2] = 1.0f;
      m.left[1] = m.right[1] = surround ? h : clev;
      break;
    case 4:
      m.left[0] = m.right[1] = 1.0f;
      if (surround)
        m.left[2] = -h, m.right[2] = h;
      else
        m.left[2] = m.right[2] = slev;
      break;
    case 5:
      m.left[0] = m.right[2] = 1.0f;
      m.left[1] = m.right[1] = surround ? h : clev;
      if (surround)
        m.left[3] = -h, m.right[3] = h;
      else
        m.left[3] = m.right[3] = slev;
      break;
    case 6:
      m.left[0] = m.right[1] = 1.0f;
      if (surround)
        m.left[2] = m.left[3] = -h, m.right[2] = m.right[3] = h;
      else
        m.left[2] = m.right[3] = slev;
      break;
    default:
      m.left[0] = m.right[2] = 1.0f;
      m.left[1] = m.right[1] = surround ? h : clev;
      if (surround)
        m.left[3] = m.left[4] = -h, m.right[3] = m.right[4] = h;
      else
        m.left[3] = m.right[4] = slev;
      break;
  }
  // The synthesis runs at twice the sample value, hence the half. The front
  // channels keep the same level in every configuration; loud material on
  // several channels can sum past full scale and is held at the output's
  // limits.
  for (int i = 0; i < 5; ++i) m.left[i] *= 0.5f, m.right[i] *= 0.5f;
  return m;
}

// Left and right of one block from the channel outputs.
void Downmix(const DownmixMatrix &m, float (*pcm)[256], int nch, float *left, float *right) {
  for (int n = 0; n < 256; ++n) left[n] = m.left[0] * pcm[0][n], right[n] = m.right[0] * pcm[0][n];
  for (int ch = 1; ch < nch; ++ch) {
    const float cl = m.left[ch], cr = m.right[ch];
    const float *x = pcm[ch];
    if (cl != 0.0f)
      for (int n = 0; n < 256; ++n) left[n] += cl * x[n];
    if (cr != 0.0f)
      for (int n = 0; n < 256; ++n) right[n] += cr * x[n];
  }
}

// 16-bit little-endian pairs, rounded to nearest, within +-32767.
void OutputPlain(const float *left, const float *right, BYTE *out) {
  for (int n = 0; n < 256; ++n) {
    for (int side = 0; side < 2; ++side) {
      float s = (side ? right : left)[n] * 32767.0f;
      s = std::min(32767.0f, std::max(-32767.0f, s));
      int v = static_cast<int>(std::lrint(s));
      out[4 * n + 2 * side] = static_cast<BYTE>(v & 0xFF);
      out[4 * n + 2 * side + 1] = static_cast<BYTE>((v >> 8) & 0xFF);
    }
  }
}

void OutputFast(const float *left, const float *right, BYTE *out) {
  const __m128 scale = _mm_set1_ps(32767.0f), hi = _mm_set1_ps(32767.0f), lo = _mm_set1_ps(-32767.0f);
  for (int n = 0; n < 256; n += 4) {
    __m128 l = _mm_min_ps(hi, _mm_max_ps(lo, _mm_mul_ps(_mm_loadu_ps(left + n), scale)));
    __m128 r = _mm_min_ps(hi, _mm_max_ps(lo, _mm_mul_ps(_mm_loadu_ps(right + n), scale)));
    __m128i li = _mm_cvtps_epi32(l), ri = _mm_cvtps_epi32(r);
    __m128i pairs = _mm_packs_epi32(_mm_unpacklo_epi32(li, ri), _mm_unpackhi_epi32(li, ri));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * n), pairs);
  }
}

}  // namespace

namespace ac3 {

namespace {

// The plain forms, then the fast forms over them for each flag that brings
// them; constant tables, built by the compiler.
constexpr Kernels kPlain{false, AllocatePlain, UnpackPlain, ImdctPlain, OutputPlain};
constexpr Kernels WithMmx(Kernels k) {
  k.windowReads = true;
  k.allocate = AllocateFast;
  k.unpack = UnpackFast;
  k.output = OutputFast;
  return k;
}
constexpr Kernels kMmx = WithMmx(kPlain);
constexpr Kernels WithSse(Kernels k) {
  k.imdct = ImdctSse;
  return k;
}
constexpr Kernels kSse = WithSse(kMmx);

}  // namespace

const Kernels &KernelsFor(DWORD hasMmx, DWORD features) {
  if (!hasMmx) return kPlain;
  return (features & CPU_FEATURE_SSE) ? kSse : kMmx;
}

}  // namespace ac3

int CAc3Decoder::DecodeSyncFrame() {
  AudioBitReaderState &r = AudioBitReader;
  g_layout = FrameLayout{};
  frameError_ = kAudioFrameInvalid;
  const BYTE *sync = FindPair(r.read, r.end, 0x0B, 0x77, true);
  if (!sync) {
    r.read = r.end;
    r.bitOffset = 0;
    return 0;
  }
  r.read = sync + 2;
  r.bitOffset = 0;
  r.frameBits = 16;
  r.crc = 0;
  g_layout.syncWord = sync;
  // The flags as they are at this frame choose its kernels.
  const Kernels &k = KernelsFor(ovaudio::CpuHasMmx, ovaudio::CpuFeatureFlags);
  g_deferCrc = k.windowReads;

  if (!ParseSyncInfo() || !ParseBsi()) {
    // No valid length: the search resumes right behind this sync word.
    r.read = sync + 2;
    r.bitOffset = 0;
    return 0;
  }
  const SyncInfo &s = g.sync;
  const Bsi &bsi = g.bsi;
  g_layout.frameBytes = s.frameWords * 2;
  if (owner_) {
    owner_->frameSize = static_cast<DWORD>(s.frameWords * 2);
    owner_->inputSampleRate = kSampleRate[s.fscod];
    owner_->frameDuration = MulDiv(1536, 10000000, static_cast<int>(kSampleRate[s.fscod]));
  }

  // Frame reset of the block state.
  BlockState &b = g.blk;
  b.dynrng = b.dynrng2 = 0;
  for (auto &d : b.delta) d.nseg = 0;
  for (int &v : b.extValues) v = 0;
  b.extSelector = 7;

  const DownmixMatrix mix = MakeMatrix(bsi.acmod, bsi.cmixlev, bsi.surmixlev, surround_ != 0, dualMono_);
  for (int blk = 0; blk < 6; ++blk) {
    g.blockError = 0;
    g_layout.blockStartBit[blk] = static_cast<int>(r.frameBits);
    ParseAudioBlock(blk);
    if (g.blockError) break;
    AllocateBits(k);
    UnpackMantissas(k);
    if (g.blockError || mute_) break;
    g_layout.blocksParsed = blk + 1;
    if (passThrough_) continue;

    float pcm[kMaxFbw][256];
    for (int ch = 0; ch < bsi.nfchans; ++ch) Dequantize(ch);
    if (bsi.acmod == 2) Rematrix();
    for (int ch = 0; ch < bsi.nfchans; ++ch) {
      k.imdct(g.coef[ch], g.out[ch], b.blksw[ch]);
      Overlap(ch, pcm[ch]);
    }
    Downmix(mix, pcm, bsi.nfchans, g.out[0], g.out[1]);
    k.output(g.out[0], g.out[1], block_->output);
    block_->output += 1024;
    block_->bytesProduced += 1024;
  }

  // The frame's tail: auxiliary data, then the last 18 bits with crc2.
  long tail = static_cast<long>(s.frameWords) * 16 - static_cast<long>(r.frameBits) - 18;
  while (tail > 0) {
    int n = tail > 32 ? 32 : static_cast<int>(tail);
    ReadBits(n);
    tail -= n;
  }
  ReadBits(2);
  ReadBits(16);
  if (g_deferCrc) CrcOverBits(sync + 2, 0, r.frameBits - 16, r.end);

  if (passThrough_ && !mute_) WriteIecBurst(sync);
  if (r.read > r.end) {
    r.read = r.end;
    r.bitOffset = 0;
  }
  if (!IsCrcValid()) {
    g.blockError = 1;
    frameError_ = kAudioFrameCrc;
    return 0;
  }
  if (!g.blockError) frameError_ = kAudioFrameOk;  // decoded, or cut short by mute
  return (!g.blockError && !mute_) ? 1 : 0;
}

void CAc3Decoder::WriteIecBurst(const BYTE *sync) {
  BYTE *out = block_->output;
  std::memset(out, 0, kAc3OutputBytes);
  const DWORD bytes = static_cast<DWORD>(g.sync.frameWords) * 2;
  const WORD head[5] = {0xF872, 0x4E1F, static_cast<WORD>((g.bsi.bsmod << 8) | 1),
                        static_cast<WORD>(g.sync.frameWords * 16), 0x0B77};
  for (int i = 0; i < 5; ++i) {
    out[2 * i] = static_cast<BYTE>(head[i] & 0xFF);
    out[2 * i + 1] = static_cast<BYTE>(head[i] >> 8);
  }
  // The frame after its sync word, each pair of bytes swapped; bytes
  // missing from the buffer stay 0.
  const BYTE *end = AudioBitReader.end;
  for (DWORD i = 2; i + 1 < bytes && 8 + i + 1 < kAc3OutputBytes; i += 2) {
    const BYTE *p = sync + i;
    out[8 + i] = p + 1 < end ? p[1] : 0;
    out[8 + i + 1] = p < end ? p[0] : 0;
  }
  block_->output += kAc3OutputBytes;
  block_->bytesProduced += kAc3OutputBytes;
}

int CAc3Decoder::DecodeFrame(AudioOutputBlock *block, DWORD mute) {
  mute_ = mute;
  block_ = block;
  AudioBitReaderState &r = AudioBitReader;
  const BYTE *entryRead = r.read;
  BYTE *entryOut = block ? block->output : nullptr;

  int result;
  bool fault = !block || !entryOut || !r.read || !r.end || r.read > r.end;
  frameError_ = kAudioFrameInvalid;
  result = fault ? 0 : DecodeSyncFrame();
  if (owner_) owner_->frameError = frameError_;

  if (result != 1) {
    ClearBlockState();
    if (block && entryOut) {
      std::memset(entryOut, 0, kAc3OutputBytes);
      block->output = entryOut + kAc3OutputBytes;
      block->bytesProduced = kAc3OutputBytes;
    }
    std::memset(g.delay, 0, sizeof g.delay);
    std::memset(g.out, 0, sizeof g.out);
    if (fault) {
      if (entryRead) r.read = entryRead + 4;
    } else if (g_layout.syncWord) {
      // Continue at the end this frame's own header gives when the next
      // sync word is there (or the data ends there); otherwise the length
      // itself may be damaged, so search again right behind the sync word.
      // A damaged length may also reach a later frame: a frame that begins
      // inside this one, and is followed by another, is where it ended.
      const BYTE *sync = g_layout.syncWord;
      DWORD len = static_cast<DWORD>(g_layout.frameBytes);
      const BYTE *next = sync + len;
      const BYTE *inner = len ? FrameInside(sync, len, r.end) : nullptr;
      if (inner)
        r.read = inner;
      else if (len && static_cast<size_t>(r.end - sync) <= len)
        r.read = r.end;
      else if (len && r.end - next >= 2 && next[0] == 0x0B && next[1] == 0x77)
        r.read = next;
      else if (len && r.end - next < 2)
        r.read = next;
      else
        r.read = sync + 2;
      r.bitOffset = 0;
    }
  }
  Resync();
  return 0;
}
