// The AC-3 engine's process-wide decoding state and its stages, shared by
// the engine's source files and its tests.
#pragma once

#include <windows.h>

#include "audio_bitreader.h"
#include "path_trace.h"

namespace ac3 {

constexpr int kMaxFbw = 5;  // full-bandwidth channels
constexpr int kCpl = 5;     // index of the coupling channel in per-channel arrays
constexpr int kLfe = 6;     // index of the LFE channel
constexpr int kMaxBands = 18;

struct SyncInfo {
  int fscod = 0;
  int frmsizecod = 0;
  int frameWords = 0;
  int bitRate = 0;
};

struct Bsi {
  int bsid, bsmod, acmod, nfchans;
  int cmixlev, surmixlev, dsurmod, lfeon;
  int dialnorm, compre, compr, langcode, langcod, audprodie, mixlevel, roomtyp;
  int dialnorm2, compr2e, compr2, langcod2e, langcod2, audprodi2e, mixlevel2, roomtyp2;
  int copyrightb, origbs, timecod1e, timecod1, timecod2e, timecod2;
  int addbsie, addbsil;
  BYTE addbsi[64];
};

// Delta bit allocation of one channel: the stored segments.
struct DeltaAlloc {
  int nseg;  // segments in force (0 = none)
  int offset[8], length[8], step[8];
};

// Everything an audio block carries, with what it leaves for the next block.
struct BlockState {
  int blksw[kMaxFbw], dithflag[kMaxFbw];
  int dynrnge, dynrng, dynrng2e, dynrng2;
  int cplstre, cplinu, chincpl[kMaxFbw], phsflginu, cplbegf, cplendf;
  int cplbndstrc[kMaxBands];
  int cplstrtmant, cplendmant, ncplsubnd, ncplbnd;
  int cplcoe[kMaxFbw], mstrcplco[kMaxFbw], cplcoexp[kMaxFbw][kMaxBands], cplcomant[kMaxFbw][kMaxBands];
  int phsflg[kMaxBands];
  int rematstr, rematflg[4], nrematbnd, anyRemat;
  int cplexpstr, chexpstr[kMaxFbw], lfeexpstr;
  int chbwcod[kMaxFbw];
  int endmant[7];  // end bin per channel (kCpl: cplendmant)
  int startmant[7];
  int nchgrps[kMaxFbw], ncplgrps;
  int cplabsexp, gainrng[kMaxFbw];
  int baie, sdcycod, fdcycod, sgaincod, dbpbcod, floorcod;
  int snroffste, csnroffst, fsnroffst[7], fgaincod[7];
  int cplleake, cplfleak, cplsleak;
  int deltbaie, deltbae[6];
  DeltaAlloc delta[6];  // kCpl for the coupling channel
  int skiple, skipl;
  int extPresent, extSelector, extBandwise, extValues[kMaxBands];
  int newExps[7];  // exponents sent in this block
  BYTE exps[7][256];
  BYTE bap[7][256];
  SHORT mant[7][256];
  float cplco[kMaxFbw][kMaxBands];  // coupling coordinates, kept until new ones come
};

// Decoded allocation parameters of one computation.
struct AllocParams {
  int sdecay, fdecay, sgain, dbknee, floor;
  int fgain, snroffset;
  int fastleak, slowleak;  // coupling leak start values (0 otherwise)
  int lfe;                 // the LFE rule: no lowcomp update at band 6
  int fscod;
};

struct State {
  SyncInfo sync;
  Bsi bsi;
  BlockState blk;
  int blockError;
  // Synthesis.
  float coef[6][256];
  float delay[6][256];
  float out[6][512];
};
extern State g;

// Which fast paths ran (tests check that a chosen path really ran).
struct PathCount {
  trace::Counter fastAlloc, plainAlloc;
  trace::Counter fastUnpack, plainUnpack;
  trace::Counter sseTransform, plainTransform;
};
extern PathCount g_paths;

// What the last frame looked like (tests and test-side frame editors).
struct FrameLayout {
  const BYTE *syncWord;
  int blockStartBit[6];  // bit position of each block from the sync word
  int blocksParsed;
  int frameBytes;
};
extern FrameLayout g_layout;

// Process-wide dither generator (16-bit feedback register, never reset).
extern DWORD g_dither;
SHORT NextDither();

// One step of the dither generator: the next uniform value, scaled to
// 0.707 of full scale.
inline SHORT DitherStep(DWORD &state) {
  state <<= 1;
  if (state & 0x10000) state ^= 0xA011;
  int r = static_cast<SHORT>(state & 0xFFFF);
  return static_cast<SHORT>((r * 181) >> 8);
}

// Exponents of one set: ngrps 7-bit group codes of strategy 1..3 (D15,
// D25, D45), three deltas each, applied to a running exponent that starts at
// absexp; each result fills 1, 2 or 4 bins from bin first on (never past
// bin 255). A group code above 124, or an exponent outside 0..24 below bin
// end, sets the block error flag.
void DecodeExponents(int strategy, int ngrps, int absexp, const BYTE *groups, BYTE *dest, int first, int end);

// Bit allocation of bins [start, end) of one channel into bap.
void AllocatePlain(int start, int end, const BYTE *exps, BYTE *bap, const AllocParams &p, const DeltaAlloc *delta);
void AllocateFast(int start, int end, const BYTE *exps, BYTE *bap, const AllocParams &p, const DeltaAlloc *delta);

// The long (512-sample) and short (2 x 256-sample) inverse transforms of 256
// coefficients into 512 windowed samples.
void BuildTransformTables();
void ImdctPlain(const float *coef, float *out, int shortBlocks);
void ImdctSse(const float *coef, float *out, int shortBlocks);

// Reads of the frame: on the fast path through an inline window on the
// shared reader, with the CRC taken over the whole frame once it has been
// read (g_deferCrc); otherwise through GetBitsCrc, bit by bit into the CRC.
// Both leave the same bits, positions, bit count and CRC.
extern bool g_deferCrc;
inline DWORD ReadBits(int n) {
  if (!g_deferCrc) return GetBitsCrc(n);
  AudioBitReaderState &r = AudioBitReader;
  ULONGLONG w = AudioLoadWindow(r.read, r.end);
  DWORD v = static_cast<DWORD>((w << r.bitOffset) >> (64 - n));
  unsigned pos = r.bitOffset + static_cast<unsigned>(n);
  r.read += pos >> 3;
  r.bitOffset = static_cast<BYTE>(pos & 7);
  r.frameBits += static_cast<DWORD>(n);
  return v;
}

// Feeds nbits bits from bit offset off of p into the CRC register (bytes at
// or past end count as 0).
void CrcOverBits(const BYTE *p, unsigned off, size_t nbits, const BYTE *end);

// The mantissas of one block from the reader, on the fast path through an
// inline window on the reader's position; false on a code out of range.
bool UnpackFast();
bool UnpackPlain();

// The engine's kernels for one set of processor flags: the plain forms,
// with the fast forms put over them where the MMX flag is set (and the SSE
// transform where the SSE bit is set too). Every form gives the same
// samples. The frame loop takes the table once per frame, as the flags
// stand then (they change only between frames).
struct Kernels {
  // Frame reads through the inline window, the CRC taken over the whole
  // frame at its end (g_deferCrc).
  bool windowReads;
  void (*allocate)(int start, int end, const BYTE *exps, BYTE *bap, const AllocParams &p, const DeltaAlloc *delta);
  bool (*unpack)();
  void (*imdct)(const float *coef, float *out, int shortBlocks);
  // 256 stereo pairs as 16-bit little-endian samples.
  void (*output)(const float *left, const float *right, BYTE *out);
};
// The table for the given MMX flag and feature word: the one place a form
// is chosen.
const Kernels &KernelsFor(DWORD hasMmx, DWORD features);

// Per-frame parse and per-block stages (ac3_parse.cpp, ac3_bitalloc.cpp).
int ParseSyncInfo();
int ParseBsi();
void ParseAudioBlock(int blk);
void AllocateBits(const Kernels &k);
void UnpackMantissas(const Kernels &k);
void ClearBlockState();

}  // namespace ac3
