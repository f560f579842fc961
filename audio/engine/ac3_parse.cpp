// AC-3 syncinfo, bit stream information and audio-block side information.
#include <cstring>

#include "ac3_internal.h"
#include "ac3_tables.h"
#include "audio_bitreader.h"

namespace ac3 {

// Reads a frame's header fields and each block's side information from the shared bit reader into
// the process-wide state g, from which the allocation, mantissa and synthesis stages work. The
// reader only moves forward, so ParseSyncInfo, ParseBsi and then ParseAudioBlock for blocks 0 to 5
// must run in that order, with each block's mantissas unpacked before the next block is parsed.
// Values a block does not send stay as an earlier block left them. The header parsers refuse a
// frame by returning 0, while a bad block sets g.blockError, which the frame loop tests.
State g;
bool g_deferCrc = false;
FrameLayout g_layout;

namespace {
inline int Bits(int n) { return static_cast<int>(ReadBits(n)); }

// Reads and drops n bits through the CRC, 32 at a time.
void SkipBits(long n) {
  // The loop keeps k at 1 or more: ReadBits(0) would shift its 64-bit window by 64. A count of 0
  // or less reads nothing.
  while (n > 0) {
    int k = n > 32 ? 32 : static_cast<int>(n);
    ReadBits(k);
    n -= k;
  }
}

void Error() { g.blockError = 1; }

// Groups per exponent set: D15, D25, D45 cover 3, 6 and 12 bins per group.
int ChannelGroups(int endmant, int strategy) {
  // Bin 0 has its own absolute exponent, so groups cover endmant - 1 bins, rounded up for the
  // wider strategies. With endmant 76, 75 bins remain: 25 groups of 3, 13 of 6 or 7 of 12.
  switch (strategy) {
    case 1: return (endmant - 1) / 3;
    case 2: return (endmant + 2) / 6;
    default: return (endmant + 8) / 12;
  }
}

// Reads one delta bit allocation set (deltbae 1).
void ReadDelta(DeltaAlloc &d) {
  // Three bits plus one give 1 to 8 segments, which just fits the arrays of DeltaAlloc.
  d.nseg = Bits(3) + 1;
  for (int s = 0; s < d.nseg; ++s) {
    d.offset[s] = Bits(5);
    d.length[s] = Bits(4);
    d.step[s] = Bits(3);
  }
}

void ReadSkipField(BlockState &b) {
  // left counts the bits not yet read, so that whatever is parsed here, the field takes exactly
  // skipl bytes and the mantissas behind it start at the right bit.
  long left = static_cast<long>(b.skipl) * 8;
  if (left > 0 && b.cplinu) {
    // The engine's own data at the front of the skip field: presence,
    // selector, and the band values, each read only while it fits.
    if (left >= 1) {
      --left;
      if (Bits(1)) {
        if (left >= 4) {
          left -= 4;
          b.extPresent = 1;
          b.extSelector = Bits(3);
          b.extBandwise = Bits(1);
          if (b.extBandwise) {
            for (int j = 0; j < b.ncplbnd && j < kMaxBands; ++j) {
              if (j > 0 && b.cplbndstrc[j]) {
                b.extValues[j] = b.extValues[j - 1];
              } else if (left >= 4) {
                left -= 4;
                b.extValues[j] = Bits(4);
              } else {
                break;
              }
            }
          } else if (left >= 4) {
            left -= 4;
            int v = Bits(4);
            for (int j = 0; j < b.ncplbnd && j < kMaxBands; ++j) b.extValues[j] = v;
          }
        }
      }
    }
  }
  SkipBits(left);
}
}  // namespace

void ClearBlockState() {
  // DecodeFrame calls this after any frame without output, so no exponents, coordinates or
  // strategies of that frame reach the next.
  std::memset(&g.blk, 0, sizeof g.blk);
  g.blk.extSelector = 7;
}

int ParseSyncInfo() {
  SyncInfo &s = g.sync;
  Bits(16);  // crc1: checked with the whole frame
  s.fscod = Bits(2);
  s.frmsizecod = Bits(6);
  // Must come before the look-ups below, which use both codes as indexes.
  if (s.fscod == 3 || s.frmsizecod > 37) return 0;
  s.frameWords = kFrameWords[s.frmsizecod][s.fscod];
  s.bitRate = kBitRate[s.frmsizecod];
  return 1;
}

int ParseBsi() {
  Bsi &b = g.bsi;
  // Optional fields that are not sent must read as 0, not as the previous frame's values.
  std::memset(&b, 0, sizeof b);
  // Three fields in one read: v = 514 gives bsid 8, bsmod 0 and acmod 2.
  int v = Bits(11);
  b.bsid = v >> 6;
  b.bsmod = (v >> 3) & 7;
  b.acmod = v & 7;
  // Versions above 10 have another syntax (16 is the enhanced format).
  if (b.bsid > 10) return 0;
  b.nfchans = kChannels[b.acmod];
  // Odd modes other than 1 have a centre beside left and right; bit 2 of acmod marks surround
  // channels.
  if ((b.acmod & 1) && b.acmod != 1) b.cmixlev = Bits(2);
  if (b.acmod & 4) b.surmixlev = Bits(2);
  if (b.acmod == 2) b.dsurmod = Bits(2);
  b.lfeon = Bits(1);
  b.dialnorm = Bits(5);
  if ((b.compre = Bits(1))) b.compr = Bits(8);
  if ((b.langcode = Bits(1))) b.langcod = Bits(8);
  if ((b.audprodie = Bits(1))) {
    b.mixlevel = Bits(5);
    b.roomtyp = Bits(2);
  }
  if (b.acmod == 0) {
    b.dialnorm2 = Bits(5);
    if ((b.compr2e = Bits(1))) b.compr2 = Bits(8);
    if ((b.langcod2e = Bits(1))) b.langcod2 = Bits(8);
    if ((b.audprodi2e = Bits(1))) {
      b.mixlevel2 = Bits(5);
      b.roomtyp2 = Bits(2);
    }
  }
  b.copyrightb = Bits(1);
  b.origbs = Bits(1);
  if ((b.timecod1e = Bits(1))) b.timecod1 = Bits(14);
  if ((b.timecod2e = Bits(1))) b.timecod2 = Bits(14);
  if ((b.addbsie = Bits(1))) {
    b.addbsil = Bits(6);
    // addbsil is the byte count less one, so 1 to 64 bytes are read and addbsi cannot overflow.
    for (int i = 0; i <= b.addbsil; ++i) b.addbsi[i] = static_cast<BYTE>(Bits(8));
  }
  return 1;
}

void ParseAudioBlock(int blk) {
  const Bsi &bsi = g.bsi;
  BlockState &b = g.blk;
  const int nch = bsi.nfchans;
  const int acmod = bsi.acmod;

  for (int ch = 0; ch < nch; ++ch) b.blksw[ch] = Bits(1);
  for (int ch = 0; ch < nch; ++ch) b.dithflag[ch] = Bits(1);
  // Without a new word the last one stays in force; the frame loop starts each frame at 0, which
  // GainTable turns into a gain of 1.
  if ((b.dynrnge = Bits(1))) b.dynrng = Bits(8);
  if (acmod == 0 && (b.dynrng2e = Bits(1))) b.dynrng2 = Bits(8);

  // Coupling strategy.
  b.cplstre = Bits(1);
  // Block 0 may not inherit a strategy from the previous frame.
  if (blk == 0 && !b.cplstre) return Error();
  if (b.cplstre) {
    b.cplinu = Bits(1);
    if (b.cplinu) {
      if (acmod == 0) return Error();
      for (int ch = 0; ch < nch; ++ch) b.chincpl[ch] = Bits(1);
      b.phsflginu = acmod == 2 ? Bits(1) : 0;
      b.cplbegf = Bits(4);
      b.cplendf = Bits(4);
      // At least one subband: the range may not end before it starts.
      if (b.cplbegf > b.cplendf + 2) return Error();
      // Subbands are 12 bins wide from bin 37. cplbegf 8 and cplendf 12 give bins 133 to 216 in 7
      // subbands; the largest cplendf, 15, ends at 253, inside the 256-bin arrays.
      b.cplstrtmant = b.cplbegf * 12 + 37;
      b.cplendmant = (b.cplendf + 3) * 12 + 37;
      b.ncplsubnd = b.cplendf + 3 - b.cplbegf;
      b.ncplbnd = b.ncplsubnd;
      b.cplbndstrc[0] = 0;
      for (int sb = 1; sb < b.ncplsubnd; ++sb) {
        b.cplbndstrc[sb] = Bits(1);
        // A set flag joins the subband to the one before it, leaving one band fewer.
        b.ncplbnd -= b.cplbndstrc[sb];
      }
    } else {
      for (int ch = 0; ch < nch; ++ch) b.chincpl[ch] = 0;
    }
  }

  // Coupling coordinates and phase flags.
  if (b.cplinu) {
    int anyNew = 0;
    for (int ch = 0; ch < nch; ++ch) {
      if (!b.chincpl[ch]) continue;
      b.cplcoe[ch] = Bits(1);
      if (!b.cplcoe[ch]) continue;
      anyNew = 1;
      b.mstrcplco[ch] = Bits(2);
      for (int bnd = 0; bnd < b.ncplbnd; ++bnd) {
        int e = Bits(4);
        int m = Bits(4);
        b.cplcoexp[ch][bnd] = e;
        b.cplcomant[ch][bnd] = m;
        // Exponent 15 has no implied leading one. With e 2, m 8 and mstrcplco 1, mant is 0.75 and
        // shift 5, giving 0.0234375. The shift never exceeds 15 + 9 = 24.
        float mant = e == 15 ? m / 16.0f : (m + 16) / 32.0f;
        int shift = e + 3 * b.mstrcplco[ch];
        b.cplco[ch][bnd] = mant / static_cast<float>(1 << shift);
      }
    }
    if (acmod == 2 && b.phsflginu && anyNew) {
      for (int bnd = 0; bnd < b.ncplbnd; ++bnd) b.phsflg[bnd] = Bits(1);
    }
  } else {
    for (int ch = 0; ch < nch; ++ch) b.cplcoe[ch] = 0;
  }

  // Rematrixing.
  if (acmod == 2) {
    b.rematstr = Bits(1);
    if (blk == 0 && !b.rematstr) return Error();
    if (b.rematstr) {
      // Rematrixing bands that would lie wholly in the coupled range are not sent: cplbegf 0
      // starts coupling at bin 37, where the second band ends, and 1 or 2 start it at 49 or 61,
      // within or at the end of the third.
      b.nrematbnd = (!b.cplinu || b.cplbegf > 2) ? 4 : (b.cplbegf > 0 ? 3 : 2);
      b.anyRemat = 0;
      for (int i = 0; i < b.nrematbnd; ++i) {
        b.rematflg[i] = Bits(1);
        b.anyRemat |= b.rematflg[i];
      }
    }
  }

  // Exponent strategies and bandwidths.
  b.cplexpstr = b.cplinu ? Bits(2) : 0;
  for (int ch = 0; ch < nch; ++ch) b.chexpstr[ch] = Bits(2);
  b.lfeexpstr = bsi.lfeon ? Bits(1) : 0;
  for (int ch = 0; ch < nch; ++ch) {
    if (b.chexpstr[ch] == 0) continue;
    if (b.cplinu && b.chincpl[ch]) {
      // A coupled channel carries its own bins only up to where coupling starts.
      b.endmant[ch] = b.cplstrtmant;
    } else {
      b.chbwcod[ch] = Bits(6);
      // Code 60 gives 253 bins, hence at most 84 groups, within the groups buffer.
      if (b.chbwcod[ch] > 60) return Error();
      b.endmant[ch] = b.chbwcod[ch] * 3 + 73;
    }
    b.nchgrps[ch] = ChannelGroups(b.endmant[ch], b.chexpstr[ch]);
  }

  BYTE groups[128];
  for (int ch = 0; ch < 7; ++ch) b.newExps[ch] = 0;
  if (b.cplinu && b.cplexpstr != 0) {
    b.ncplgrps = (b.cplendmant - b.cplstrtmant) / (3 << (b.cplexpstr - 1));
    b.cplabsexp = Bits(4);
    for (int i = 0; i < b.ncplgrps; ++i) groups[i] = static_cast<BYTE>(Bits(7));
    // The coupling channel stores no absolute exponent in a bin: twice the 4-bit value only starts
    // the running sum, and the first group already fills cplstrtmant.
    DecodeExponents(b.cplexpstr, b.ncplgrps, b.cplabsexp << 1, groups, b.exps[kCpl], b.cplstrtmant, b.cplendmant);
    if (g.blockError) return;
    b.newExps[kCpl] = 1;
  }
  if (b.cplinu) {
    b.startmant[kCpl] = b.cplstrtmant;
    b.endmant[kCpl] = b.cplendmant;
  }
  for (int ch = 0; ch < nch; ++ch) {
    if (b.chexpstr[ch] == 0) continue;
    int absexp = Bits(4);
    for (int i = 0; i < b.nchgrps[ch]; ++i) groups[i] = static_cast<BYTE>(Bits(7));
    b.gainrng[ch] = Bits(2);
    b.exps[ch][0] = static_cast<BYTE>(absexp);
    DecodeExponents(b.chexpstr[ch], b.nchgrps[ch], absexp, groups, b.exps[ch], 1, b.endmant[ch]);
    if (g.blockError) return;
    b.newExps[ch] = 1;
  }
  if (bsi.lfeon && b.lfeexpstr) {
    int absexp = Bits(4);
    groups[0] = static_cast<BYTE>(Bits(7));
    // Two groups of three after the absolute exponent make up the 7 LFE bins.
    groups[1] = static_cast<BYTE>(Bits(7));
    b.exps[kLfe][0] = static_cast<BYTE>(absexp);
    DecodeExponents(1, 2, absexp, groups, b.exps[kLfe], 1, 7);
    if (g.blockError) return;
    b.newExps[kLfe] = 1;
  }
  b.startmant[kLfe] = 0;
  b.endmant[kLfe] = 7;

  // Bit allocation parameters.
  if ((b.baie = Bits(1))) {
    b.sdcycod = Bits(2);
    b.fdcycod = Bits(2);
    b.sgaincod = Bits(2);
    b.dbpbcod = Bits(2);
    b.floorcod = Bits(3);
  }
  if ((b.snroffste = Bits(1))) {
    b.csnroffst = Bits(6);
    if (b.cplinu) {
      b.fsnroffst[kCpl] = Bits(4);
      b.fgaincod[kCpl] = Bits(3);
    }
    for (int ch = 0; ch < nch; ++ch) {
      b.fsnroffst[ch] = Bits(4);
      b.fgaincod[ch] = Bits(3);
    }
    if (bsi.lfeon) {
      b.fsnroffst[kLfe] = Bits(4);
      b.fgaincod[kLfe] = Bits(3);
    }
  }
  b.cplleake = 0;
  if (b.cplinu && (b.cplleake = Bits(1))) {
    b.cplfleak = Bits(3);
    b.cplsleak = Bits(3);
  }

  // Delta bit allocation.
  for (int ch = 0; ch < 6; ++ch) b.deltbae[ch] = 0;
  if ((b.deltbaie = Bits(1))) {
    if (b.cplinu) b.deltbae[kCpl] = Bits(2);
    // All codes come before the first segment set, so the segments need a second pass. Code 0
    // keeps the stored segments, 1 replaces them, and 2 or 3 drops them.
    for (int ch = 0; ch < nch; ++ch) b.deltbae[ch] = Bits(2);
    if (b.cplinu) {
      if (b.deltbae[kCpl] == 1)
        ReadDelta(b.delta[kCpl]);
      else if (b.deltbae[kCpl] >= 2)
        b.delta[kCpl].nseg = 0;
    }
    for (int ch = 0; ch < nch; ++ch) {
      if (b.deltbae[ch] == 1)
        ReadDelta(b.delta[ch]);
      else if (b.deltbae[ch] >= 2)
        b.delta[ch].nseg = 0;
    }
  }

  // Skip field.
  b.skipl = 0;
  if ((b.skiple = Bits(1))) {
    b.skipl = Bits(9);
    ReadSkipField(b);
  }
}

}  // namespace ac3
