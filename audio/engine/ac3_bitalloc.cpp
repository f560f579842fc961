// AC-3 exponents, parametric bit allocation and mantissa unpacking.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "ac3_internal.h"
#include "ac3_tables.h"
#include "audio_bitreader.h"

namespace ac3 {

// Turns the packed side of an AC-3 block into coefficients in three steps that build on each
// other. Exponents are expanded from grouped differences, a masking curve computed from them gives
// every bin a bit allocation code (bap), and the mantissas are then read with the widths those
// codes imply, so a wrong exponent or bap shifts each later read. Results pass between the steps
// in the block state g.blk, and bad data is reported through g.blockError. Allocation and
// unpacking each have a plain and a fast form, chosen through the Kernels passed in.
DWORD g_dither = 1;

// Draws from the same seed that Unpacker::Run copies at its start and stores back at its end, so
// both continue one sequence.
SHORT NextDither() { return DitherStep(g_dither); }

// Each group code packs three differences in base 5, each stored as 0..4 for -2..2. They
// accumulate onto absexp, and every resulting exponent fills 1, 2 or 4 bins depending on the
// strategy. Code 93 has the digits 3, 3, 3 and so raises the exponent by 1 three times.
void DecodeExponents(int strategy, int ngrps, int absexp, const BYTE *groups, BYTE *dest, int first, int end) {
  static const int kGroupSize[4] = {1, 1, 2, 4};
  const int size = kGroupSize[strategy & 3];
  int e = absexp;
  int bin = first;
  for (int i = 0; i < ngrps; ++i) {
    int code = groups[i];
    // 124 is the largest three-digit base-5 number (4, 4, 4), so a 7-bit code of 125..127 has no
    // meaning.
    if (code > 124) {
      g.blockError = 1;
      return;
    }
    const int deltas[3] = {code / 25 - 2, (code % 25) / 5 - 2, code % 5 - 2};
    for (int d : deltas) {
      e += d;
      // Only exponents that land on bins below end have to be in 0..24. The last group may run
      // past end, and its surplus values are clamped below instead of failing the block.
      if (bin < end && (e < 0 || e > 24)) {
        g.blockError = 1;
        return;
      }
      BYTE stored = static_cast<BYTE>(e < 0 ? 0 : e > 24 ? 24 : e);
      for (int k = 0; k < size && bin < 256; ++k) dest[bin++] = stored;
    }
  }
}

// ---------------------------------------------------------------------------
// Bit allocation, plain form: one helper call per value.

namespace {

// One exponent step is 128 units: exponent 0 gives 3072 and exponent 24 gives 0.
int Psd(int exponent) { return 3072 - (exponent << 7); }

// Adds two levels on a logarithmic scale: the larger one plus a correction looked up by half their
// distance. For 3072 and 2944 the distance is 128, so the result is 3072 + kLogAdd[64]. Distances
// of 510 and more share the last entry.
int LogAdd(int a, int b) {
  int c = a - b;
  int address = std::min((c < 0 ? -c : c) >> 1, 255);
  return c >= 0 ? a + kLogAdd[address] : b + kLogAdd[address];
}

// Updates the low-frequency compensation from the level of this band (b0) and the next (b1). A
// rise of exactly 256, two exponent steps, sets it to a fixed value; a fall lets it decay by 64;
// anything else below bin 20 keeps it. From bin 20 on it just decays, and it stays at 0 or above.
int CalcLowcomp(int a, int b0, int b1, int bin) {
  if (bin < 7) {
    if (b0 + 256 == b1)
      a = 384;
    else if (b0 > b1)
      a = std::max(0, a - 64);
  } else if (bin < 20) {
    if (b0 + 256 == b1)
      a = 320;
    else if (b0 > b1)
      a = std::max(0, a - 64);
  } else {
    a = std::max(0, a - 128);
  }
  return a;
}

// Codes 0..3 give -512..-128 and codes 4..7 give 128..512 in steps of 128; no code stands for
// zero.
int DeltaStep(int code) { return code >= 4 ? (code - 3) * 128 : (code - 4) * 128; }

// Applies the stored delta segments to the mask from band first on;
// false when a segment leaves the 50 bands.
bool ApplyDelta(int *mask, int first, const DeltaAlloc *delta) {
  if (!delta) return true;
  int band = first;
  for (int s = 0; s < delta->nseg; ++s) {
    // Offsets count from the end of the previous segment. From band 0, a segment with offset 3 and
    // length 2 covers bands 3 and 4, and a following offset of 4 starts at band 9.
    band += delta->offset[s];
    // Checked before the segment is written, so the mask array is not overrun. Earlier segments
    // are already applied by then, which is why callers must drop the mask on false.
    if (band + delta->length[s] > 50) return false;
    int step = DeltaStep(delta->step[s]);
    for (int k = 0; k < delta->length[s]; ++k) mask[band++] += step;
  }
  return true;
}

// Every 32 units of level above the mask move one table entry up: 1024 above gives entry 32. A
// level below the mask gives a negative address, which is clamped to 0.
int BapOf(int psd, int mask) {
  int address = (psd - mask) >> 5;
  return kBapTable[std::min(63, std::max(0, address))];
}

// Excitation of bands [bndstrt, bndend) from the band PSD.
void Excitation(const int *bndpsd, int *excite, int bndstrt, int bndend, const AllocParams &p) {
  int fastleak = p.fastleak, slowleak = p.slowleak, lowcomp = 0, begin;
  // A range ending at band 7 is taken as the LFE channel. Its band 6 is the last one, so there is
  // no next band to compare with and the compensation is left as it is there.
  const bool lfeRule = bndend == 7;
  if (bndstrt == 0) {
    lowcomp = CalcLowcomp(lowcomp, bndpsd[0], bndpsd[1], 0);
    excite[0] = bndpsd[0] - p.fgain - lowcomp;
    lowcomp = CalcLowcomp(lowcomp, bndpsd[1], bndpsd[2], 1);
    excite[1] = bndpsd[1] - p.fgain - lowcomp;
    begin = 7;
    // While the level keeps falling from band to band, the leaks restart at each band instead of
    // decaying. The first band that is not above its successor ends this phase, and the decaying
    // loop takes over right after it.
    for (int bin = 2; bin < 7; ++bin) {
      bool update = !lfeRule || bin != 6;
      if (update) lowcomp = CalcLowcomp(lowcomp, bndpsd[bin], bndpsd[bin + 1], bin);
      fastleak = bndpsd[bin] - p.fgain;
      slowleak = bndpsd[bin] - p.sgain;
      excite[bin] = fastleak - lowcomp;
      if (update && bndpsd[bin] <= bndpsd[bin + 1]) {
        begin = bin + 1;
        break;
      }
    }
    for (int bin = begin; bin < std::min(bndend, 22); ++bin) {
      if (!lfeRule || bin != 6) lowcomp = CalcLowcomp(lowcomp, bndpsd[bin], bndpsd[bin + 1], bin);
      fastleak = std::max(fastleak - p.fdecay, bndpsd[bin] - p.fgain);
      slowleak = std::max(slowleak - p.sdecay, bndpsd[bin] - p.sgain);
      excite[bin] = std::max(fastleak - lowcomp, slowleak);
    }
    begin = 22;
  } else {
    // A range that does not start at band 0, as for the coupling channel, gets no low-frequency
    // compensation and starts from the leak values in p.
    begin = bndstrt;
  }
  for (int bin = begin; bin < bndend; ++bin) {
    fastleak = std::max(fastleak - p.fdecay, bndpsd[bin] - p.fgain);
    slowleak = std::max(slowleak - p.sdecay, bndpsd[bin] - p.sgain);
    excite[bin] = std::max(fastleak, slowleak);
  }
}

}  // namespace

// Works in order: bin levels, band levels, excitation, mask, delta segments, bap. AllocateFast has
// to give the same bap for the same input, so a change to the arithmetic here belongs there too.
void AllocatePlain(int start, int end, const BYTE *exps, BYTE *bap, const AllocParams &p, const DeltaAlloc *delta) {
  g_paths.plainAlloc.Hit();
  end = std::min(end, 253);  // the last band ends at bin 253
  if (end <= start) return;
  int psd[256];
  int bndpsd[51] = {}, excite[51] = {}, mask[51] = {};
  for (int bin = start; bin < end; ++bin) psd[bin] = Psd(exps[bin]);

  int j = start, k = kBinBand[start], lastbin;
  do {
    // The range may stop inside a band; the band level then covers just the bins before end.
    lastbin = std::min<int>(kBandStart[k + 1], end);
    bndpsd[k] = psd[j++];
    for (; j < lastbin; ++j) bndpsd[k] = LogAdd(bndpsd[k], psd[j]);
    ++k;
  } while (end > lastbin);

  const int bndstrt = kBinBand[start], bndend = kBinBand[end - 1] + 1;
  Excitation(bndpsd, excite, bndstrt, bndend, p);
  for (int band = bndstrt; band < bndend; ++band) {
    // Quiet bands get a higher mask: a quarter of the distance to the knee is added, so a band 400
    // below it gains 100.
    if (bndpsd[band] < p.dbknee) excite[band] += (p.dbknee - bndpsd[band]) >> 2;
    mask[band] = std::max<int>(excite[band], kHearing[p.fscod][band]);
  }
  if (!ApplyDelta(mask, bndstrt, delta)) {
    g.blockError = 1;
    return;
  }

  int i = start;
  j = kBinBand[start];
  do {
    lastbin = std::min<int>(kBandStart[j + 1], end);
    int m = mask[j] - p.snroffset - p.floor;
    if (m < 0) m = 0;
    // Masking drops the low five bits, so the mask moves in steps of 32: 1000 becomes 992. The
    // floor is taken off before the rounding and put back after it; rounding with it included
    // could give other codes.
    m = (m & 0x1FE0) + p.floor;
    for (; i < lastbin; ++i) bap[i] = static_cast<BYTE>(BapOf(psd[i], m));
    ++j;
  } while (end > lastbin);
}

// Bit allocation, fast form: the PSD eight bins at a time, one-bin bands
// taken whole, and the other steps in inline loops.
void AllocateFast(int start, int end, const BYTE *exps, BYTE *bap, const AllocParams &p, const DeltaAlloc *delta) {
  g_paths.fastAlloc.Hit();
  end = std::min(end, 253);
  if (end <= start) return;
  alignas(16) SHORT psd[264];
  int bndpsd[51] = {}, excite[51] = {}, mask[51] = {};
  {
    const __m128i base = _mm_set1_epi16(3072);
    const __m128i zero = _mm_setzero_si128();
    // Starting at a multiple of 8 keeps the 16-byte stores aligned. Whole groups of eight are read
    // and written, so exps must be readable up to the next multiple of 8 after end; with end at
    // most 253 that is 256.
    int bin = start & ~7;
    for (; bin < end; bin += 8) {
      __m128i e = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(exps + bin));
      e = _mm_unpacklo_epi8(e, zero);
      _mm_store_si128(reinterpret_cast<__m128i *>(psd + bin), _mm_sub_epi16(base, _mm_slli_epi16(e, 7)));
    }
  }

  int bin = start, band = kBinBand[start];
  // Bands below 28 hold one bin each.
  for (; bin < end && bin < 28; ++bin, ++band) bndpsd[band] = psd[bin];
  while (bin < end) {
    const int last = std::min<int>(kBandStart[band + 1], end);
    int acc = psd[bin++];
    for (; bin < last; ++bin) {
      int c = acc - psd[bin];
      int mag = c < 0 ? -c : c;
      // LogAdd written inline, with the same halving, cap and bin order.
      int add = kLogAdd[mag >> 1 > 255 ? 255 : mag >> 1];
      acc = (c >= 0 ? acc : psd[bin]) + add;
    }
    bndpsd[band++] = acc;
  }

  const int bndstrt = kBinBand[start], bndend = kBinBand[end - 1] + 1;
  Excitation(bndpsd, excite, bndstrt, bndend, p);
  const WORD *hth = kHearing[p.fscod];
  const int knee = p.dbknee;
  for (int b = bndstrt; b < bndend; ++b) {
    int x = excite[b] + (bndpsd[b] < knee ? (knee - bndpsd[b]) >> 2 : 0);
    mask[b] = x > hth[b] ? x : hth[b];
  }
  if (delta && delta->nseg && !ApplyDelta(mask, bndstrt, delta)) {
    g.blockError = 1;
    return;
  }

  const int offset = p.snroffset + p.floor;
  bin = start;
  band = bndstrt;
  while (bin < end) {
    const int last = std::min<int>(kBandStart[band + 1], end);
    int m = mask[band++] - offset;
    m = ((m < 0 ? 0 : m) & 0x1FE0) + p.floor;
    for (; bin < last; ++bin) {
      int address = (psd[bin] - m) >> 5;
      address = address < 0 ? 0 : address > 63 ? 63 : address;
      bap[bin] = kBapTable[address];
    }
  }
}

// Fills p with the values common to the block, then runs the kernel for the full channels, the
// coupling channel and the LFE channel, setting the gain, offset and leaks anew for each. It stops
// at the first channel that sets g.blockError.
void AllocateBits(const Kernels &k) {
  BlockState &b = g.blk;
  const Bsi &bsi = g.bsi;
  const int nch = bsi.nfchans;
  AllocParams p{};
  p.sdecay = kSlowDecay[b.sdcycod];
  p.fdecay = kFastDecay[b.fdcycod];
  p.sgain = kSlowGain[b.sgaincod];
  p.dbknee = kDbPerBit[b.dbpbcod];
  p.floor = static_cast<SHORT>(kFloor[b.floorcod]);
  p.fscod = g.sync.fscod;

  // All offsets 0 leave every mantissa out.
  bool allZero = b.csnroffst == 0;
  for (int ch = 0; ch < nch; ++ch) allZero = allZero && b.fsnroffst[ch] == 0;
  if (b.cplinu) allZero = allZero && b.fsnroffst[kCpl] == 0;
  if (bsi.lfeon) allZero = allZero && b.fsnroffst[kLfe] == 0;
  if (allZero) {
    std::memset(b.bap, 0, sizeof b.bap);
    return;
  }

  auto run = k.allocate;
  // A coarse step is worth 64 and a fine step 4, with coarse 15 as the zero point: coarse 20 and
  // fine 3 give 332.
  auto offsetOf = [&](int ch) { return (b.csnroffst - 15) * 64 + b.fsnroffst[ch] * 4; };
  const bool params = b.baie || b.snroffste;
  for (int ch = 0; ch < nch; ++ch) {
    // A channel whose exponents, parameters and delta segments are all unchanged keeps the bap
    // already in g.blk.
    if (!(b.newExps[ch] || params || (b.deltbaie && b.deltbae[ch] != 0))) continue;
    p.fgain = kFastGain[b.fgaincod[ch]];
    p.snroffset = offsetOf(ch);
    p.fastleak = p.slowleak = 0;
    p.lfe = 0;
    run(0, b.endmant[ch], b.exps[ch], b.bap[ch], p, &b.delta[ch]);
    if (g.blockError) return;
  }
  // The coupling channel has one more reason to run again: its starting leaks can change on their
  // own. A leak code of 3 gives 1536.
  if (b.cplinu && (b.newExps[kCpl] || params || b.cplleake || (b.deltbaie && b.deltbae[kCpl] != 0))) {
    p.fgain = kFastGain[b.fgaincod[kCpl]];
    p.snroffset = offsetOf(kCpl);
    p.fastleak = b.cplfleak * 256 + 768;
    p.slowleak = b.cplsleak * 256 + 768;
    p.lfe = 0;
    run(b.cplstrtmant, b.cplendmant, b.exps[kCpl], b.bap[kCpl], p, &b.delta[kCpl]);
    if (g.blockError) return;
  }
  if (bsi.lfeon && (b.newExps[kLfe] || params)) {
    p.fgain = kFastGain[b.fgaincod[kLfe]];
    p.snroffset = offsetOf(kLfe);
    p.fastleak = p.slowleak = 0;
    p.lfe = 1;
    // Seven one-bin bands make bndend 7, which is how Excitation recognises this channel. It has
    // no delta segments, hence the null.
    run(0, 7, b.exps[kLfe], b.bap[kLfe], p, nullptr);
  }
}

// ---------------------------------------------------------------------------
// Mantissas.

namespace {

// The held levels of the grouped quantizers (bap 1, 2 and 4).
struct GroupReader {
  // Levels in the order they are handed out, the most significant digit of the code first; bap 4
  // uses two of them.
  int level[3];
  // Levels not yet handed out; at 0 the next bin with this bap takes a new code from the stream.
  int left;
};

// Plain form: every value through GetBitsCrc.
struct PlainSource {
  static DWORD Take(int n) { return GetBitsCrc(n); }
};

// Fast form: an inline 64-bit window on the read pointer; the CRC and the
// frame bit count are brought up to date once the block's mantissas are in.
struct WindowSource {
  const BYTE *base;
  const BYTE *end;
  size_t pos;           // bits from base
  ULONGLONG cache = 0;  // the bits from pos on, left-aligned
  int avail = 0;        // how many of them are valid
  DWORD Take(int n) {
    if (avail < n) {
      // Reloads from the byte holding pos and shifts out the bits already used, dropping what was
      // left in the cache. At pos 13 that is byte 1 shifted by 5, with 59 valid bits. At least 57
      // are valid after a reload, enough for any mantissa.
      cache = AudioLoadWindow(base + (pos >> 3), end) << (pos & 7);
      avail = 64 - static_cast<int>(pos & 7);
    }
    // n must be at least 1, since shifting a 64-bit value by 64 is undefined.
    DWORD v = static_cast<DWORD>(cache >> (64 - n));
    cache <<= n;
    avail -= n;
    pos += static_cast<size_t>(n);
    return v;
  }
};

// Holds the group levels across calls of Run, because a group begun in one channel can supply bins
// of the next. One object must therefore serve all channels of a block, in stream order.
template <class Source>
class Unpacker {
 public:
  explicit Unpacker(Source &src) : src_(src) { g1_.left = g2_.left = g4_.left = 0; }

  // Reads bins [start, end) of one channel; false on a bad code.
  bool Run(const BYTE *bap, SHORT *mant, int start, int end, bool dither) {
    // Working copies in locals, so that they stay in registers.
    Source src = src_;
    GroupReader g1 = g1_, g2 = g2_, g4 = g4_;
    DWORD seed = g_dither;
    bool ok = true;
    for (int bin = start; bin < end; ++bin) {
      const int b = bap[bin];
      int v;
      if (b == 0) {
        v = dither ? DitherStep(seed) : 0;
      } else if (b >= 6) {
        int w = kMantissaBits[b & 15];
        // Left-aligns the w bits in 16 so that the top bit becomes the sign: with w = 5, the value
        // 16 becomes -32768.
        v = static_cast<SHORT>(static_cast<WORD>(src.Take(w) << (16 - w)));
      } else if (b == 1) {
        if (g1.left == 0) {
          int code = static_cast<int>(src.Take(5));
          // Three base-3 digits reach 26 at most. Code 14 splits into 1, 1, 2.
          if (code > 26) {
            ok = false;
            break;
          }
          g1.level[0] = code / 9;
          g1.level[1] = (code % 9) / 3;
          g1.level[2] = code % 3;
          g1.left = 3;
        }
        v = kLevels3[g1.level[3 - g1.left--]];
      } else if (b == 2) {
        if (g2.left == 0) {
          int code = static_cast<int>(src.Take(7));
          // Three base-5 digits reach 124 at most. Code 99 splits into 3, 4, 4.
          if (code > 124) {
            ok = false;
            break;
          }
          g2.level[0] = code / 25;
          g2.level[1] = (code % 25) / 5;
          g2.level[2] = code % 5;
          g2.left = 3;
        }
        v = kLevels5[g2.level[3 - g2.left--]];
      } else if (b == 3) {
        int code = static_cast<int>(src.Take(3));
        if (code == 7) {
          ok = false;
          break;
        }
        v = kLevels7[code];
      } else if (b == 4) {
        if (g4.left == 0) {
          int code = static_cast<int>(src.Take(7));
          // Two base-11 digits reach 120 at most. Code 100 splits into 9 and 1.
          if (code > 120) {
            ok = false;
            break;
          }
          g4.level[0] = code / 11;
          g4.level[1] = code % 11;
          g4.left = 2;
        }
        v = kLevels11[g4.level[2 - g4.left--]];
      } else {
        int code = static_cast<int>(src.Take(4));
        if (code == 15) {
          ok = false;
          break;
        }
        v = kLevels15[code];
      }
      mant[bin] = static_cast<SHORT>(v);
    }
    // Stored back on failure as well, so that the caller sees how many bits were really taken.
    src_ = src;
    g1_ = g1, g2_ = g2, g4_ = g4;
    g_dither = seed;
    return ok;
  }

 private:
  Source &src_;
  GroupReader g1_, g2_, g4_;
};

template <class Source>
bool UnpackAll(Source &src) {
  BlockState &b = g.blk;
  const Bsi &bsi = g.bsi;
  Unpacker<Source> u(src);
  bool gotCpl = false;
  for (int ch = 0; ch < bsi.nfchans; ++ch) {
    if (!u.Run(b.bap[ch], b.mant[ch], 0, b.endmant[ch], b.dithflag[ch] != 0)) return false;
    // The coupling mantissas come once per block, directly after those of the first coupled
    // channel. Reading them elsewhere would misplace everything that follows. They are read
    // without dither, so their bins with bap 0 become 0.
    if (b.cplinu && b.chincpl[ch] && !gotCpl) {
      gotCpl = true;
      if (!u.Run(b.bap[kCpl], b.mant[kCpl], b.cplstrtmant, b.cplendmant, false)) return false;
    }
  }
  if (bsi.lfeon && !u.Run(b.bap[kLfe], b.mant[kLfe], 0, 7, false)) return false;
  return true;
}

}  // namespace

// Feeds nbits bits, starting off bits into *p, to the running CRC: the rest of the first byte,
// then whole bytes, then the leading bits of the last one. With off 3 and 20 bits that is 5, 8 and
// 7 bits. Bytes at or past end count as zero.
void CrcOverBits(const BYTE *p, unsigned off, size_t nbits, const BYTE *end) {
  auto byteAt = [end](const BYTE *q) -> DWORD { return q < end ? *q : 0; };
  if (nbits == 0) return;
  if (off) {
    size_t n = std::min<size_t>(8 - off, nbits);
    DWORD v = (byteAt(p) >> (8 - off - n)) & ((1u << n) - 1);
    UpdateCrc16(v, static_cast<int>(n));
    nbits -= n;
    ++p;
  }
  size_t whole = nbits / 8;
  // Without the test, p past end would turn the difference into a huge unsigned count.
  size_t inside = p < end ? std::min<size_t>(whole, static_cast<size_t>(end - p)) : 0;
  AudioBitReader.crc = Crc16Bytes(AudioBitReader.crc, p, inside);
  for (size_t i = inside; i < whole; ++i) UpdateCrc16(0, 8);
  p += whole;
  nbits -= whole * 8;
  if (nbits) UpdateCrc16(byteAt(p) >> (8 - nbits), static_cast<int>(nbits));
}

bool UnpackFast() {
  g_paths.fastUnpack.Hit();
  AudioBitReaderState &r = AudioBitReader;
  WindowSource src{r.read, r.end, r.bitOffset};
  const bool ok = UnpackAll(src);
  size_t used = src.pos - r.bitOffset;
  // Has to come before the reader is moved on, since it needs the old read pointer and bit offset.
  if (!g_deferCrc) CrcOverBits(r.read, r.bitOffset, used, r.end);
  r.frameBits += static_cast<DWORD>(used);
  // pos counts from the old read pointer and began at the old bit offset, so its byte and bit
  // parts are the new position directly.
  r.read += src.pos >> 3;
  r.bitOffset = static_cast<BYTE>(src.pos & 7);
  return ok;
}

bool UnpackPlain() {
  g_paths.plainUnpack.Hit();
  PlainSource src;
  return UnpackAll(src);
}

void UnpackMantissas(const Kernels &k) {
  // After an earlier error the bap may be incomplete, and reading by it would take wrong widths.
  if (g.blockError) return;
  if (!k.unpack()) g.blockError = 1;
}

}  // namespace ac3
