// Test-side AC-3 frame writer.
#include "ac3_writer.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "ac3_edit.h"
#include "ac3_internal.h"
#include "ac3_tables.h"

namespace {

class BitWriter {
 public:
  // Writes the low n bits of value, highest first, and opens a new zero byte whenever the count
  // reaches a multiple of 8.
  void Put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (bits_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> (bits_ % 8));
      ++bits_;
    }
  }
  size_t bits() const { return bits_; }
  std::vector<uint8_t> &bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t bits_ = 0;
};

// The exponents the decoder derives for bins [first, first + 3 * ngrps)
// from the running exponent `from`: each bin steps toward its wanted value
// by at most 2 (one D15 delta).
void Follow(const int *want, int first, int ngrps, int from, BYTE *actual) {
  for (int bin = first; bin < first + 3 * ngrps; ++bin) {
    // Starting from 8 with 14 wanted throughout, the bins get 10, 12, 14, then stay at 14.
    from += std::clamp(want[bin] - from, -2, 2);
    actual[bin] = static_cast<BYTE>(from);
  }
}

// The D15 group codes of those exponents.
void PutGroups(BitWriter &w, const BYTE *actual, int first, int ngrps, int from, int forcedFirst, int forcedAll) {
  for (int g = 0; g < ngrps; ++g) {
    int d[3];
    for (int k = 0; k < 3; ++k) {
      int e = actual[first + 3 * g + k];
      d[k] = e - from;
      from = e;
    }
    // Three deltas of -2 to 2 become base-5 digits: no change at all is 62, and the largest valid
    // code is 124. The 7-bit field leaves 125 to 127 for forced invalid codes.
    int code = (d[0] + 2) * 25 + (d[1] + 2) * 5 + (d[2] + 2);
    if (g == 0 && forcedFirst >= 0) code = forcedFirst;
    // Comes second, so it wins over forcedFirst. The running exponent still follows `actual`, so
    // forcing a code does not alter how the other groups are computed.
    if (forcedAll >= 0) code = forcedAll;
    w.Put(static_cast<uint32_t>(code), 7);
  }
}

// Writes the frame with the given csnroffst; false when its content does
// not fit the frame (the frame is then cut to its size).
bool Write(const Ac3FrameSpec &s, int csnroffst, std::vector<uint8_t> &frame) {
  using namespace ac3;
  BitWriter w;
  const int nch = kChannels[s.acmod & 7];
  // Codes outside the size table get 1280 words, so a header with invalid values can still be
  // written without indexing past the table.
  const int words = s.fscod < 3 && s.frmsizecod < 38 ? kFrameWords[s.frmsizecod][s.fscod] : 1280;
  w.Put(0x0B77, 16);
  w.Put(0, 16);  // crc1, set at the end
  w.Put(static_cast<uint32_t>(s.fscod), 2);
  w.Put(static_cast<uint32_t>(s.frmsizecod), 6);
  w.Put(static_cast<uint32_t>(s.bsid), 5);
  w.Put(static_cast<uint32_t>(s.bsmod), 3);
  w.Put(static_cast<uint32_t>(s.acmod), 3);
  // Only modes with three front channels (3, 5, 7) send a centre level, and only those with
  // surround channels (4 and up) a surround level. Each field must be present exactly when the
  // decoder expects it, or all later bits shift.
  if ((s.acmod & 1) && s.acmod != 1) w.Put(static_cast<uint32_t>(s.cmixlev), 2);
  if (s.acmod & 4) w.Put(static_cast<uint32_t>(s.surmixlev), 2);
  if (s.acmod == 2) w.Put(0, 2);
  w.Put(static_cast<uint32_t>(s.lfeon), 1);
  w.Put(static_cast<uint32_t>(s.dialnorm), 5);
  w.Put(0, 3);  // compre, langcode, audprodie
  // Dual mono repeats the dialogue level and its three flags for the second channel.
  if (s.acmod == 0) {
    w.Put(static_cast<uint32_t>(s.dialnorm2), 5);
    w.Put(0, 3);
  }
  w.Put(0, 2);  // copyrightb, origbs
  w.Put(0, 3);  // timecod1e, timecod2e, addbsie

  const bool cpl = s.coupling && s.acmod >= 2;
  const bool lfe = s.lfeon != 0;
  // Coupling subbands are 12 bins wide, counted from bin 37. The defaults 2 and 5 give bins 61 to
  // 133, that is 6 subbands and 24 exponent groups.
  const int cplstrt = s.cplbegf * 12 + 37, cplend = (s.cplendf + 3) * 12 + 37;
  const int nsub = s.cplendf + 3 - s.cplbegf;
  // With coupling on, the full-bandwidth channels end where coupling begins; otherwise chbwcod 12
  // gives 12 * 3 + 73 = 109 bins.
  const int endmant = cpl ? cplstrt : s.chbwcod * 3 + 73;
  const int ncplgrps = cpl ? std::max(0, (cplend - cplstrt) / 3) : 0;
  const size_t total = static_cast<size_t>(words) * 16;
  bool fits = true;

  // The exponents: one profile for every channel.
  int want[256];
  for (int bin = 0; bin < 256; ++bin)
    want[bin] = s.toneBin < 0 ? s.exponent : std::min(24, s.exponent + 2 * std::abs(bin - s.toneBin));
  const int absexp = std::min(15, want[0]);
  // The coupling channel sends its starting exponent halved in 4 bits, hence the doubling wherever
  // this value is used.
  const int cplabsexp = std::min(15, want[std::clamp(cplstrt, 0, 255)] / 2);
  BYTE exps[256] = {}, cplexps[256] = {}, lfeexps[7] = {};
  exps[0] = static_cast<BYTE>(absexp);
  // 85 groups of three after bin 0 fill exactly the 256 entries, so the clamp keeps Follow inside
  // both arrays.
  Follow(want, 1, std::clamp((endmant - 1) / 3, 0, 85), absexp, exps);
  if (cpl && cplstrt + 3 * ncplgrps <= 256) Follow(want, cplstrt, ncplgrps, cplabsexp * 2, cplexps);
  lfeexps[0] = static_cast<BYTE>(absexp);
  Follow(want, 1, 2, absexp, lfeexps);

  // The bit allocation the decoder will compute (block 0 sends it all).
  BYTE bap[4][256] = {};  // channel 0 (with the delta), the other channels, coupling, LFE
  // These choices must match the fields written in block 0: index 0 in each table goes with the 11
  // zero bits after baie and the zero 3-bit gain codes. Changing one side alone makes the decoder
  // compute other mantissa widths and lose its place in the stream.
  AllocParams p{};
  p.sdecay = kSlowDecay[0];
  p.fdecay = kFastDecay[0];
  p.sgain = kSlowGain[0];
  p.dbknee = kDbPerBit[0];
  p.floor = static_cast<SHORT>(kFloor[0]);
  p.fgain = kFastGain[0];
  // The reserved sample rate code 3 is allocated like code 0.
  p.fscod = s.fscod & 3 ? (s.fscod == 3 ? 0 : s.fscod) : 0;
  // csnroffst 40 with fsnroffst 0 gives 25 * 64 = 1600.
  p.snroffset = (csnroffst - 15) * 64 + s.fsnroffst * 4;
  DeltaAlloc delta{};
  if (s.deltaOffset >= 0) {
    delta.nseg = s.deltaSegments;
    for (int k = 0; k < delta.nseg; ++k) {
      delta.offset[k] = s.deltaOffset;
      delta.length[k] = s.deltaLength;
      delta.step[k] = 7;
    }
  }
  // When all SNR offsets are 0, AC-3 defines every bap as 0, so the arrays stay zeroed and the
  // allocation is not run.
  const bool zero = csnroffst == 0 && s.fsnroffst == 0;
  if (!zero) {
    AllocatePlain(0, endmant, exps, bap[0], p, &delta);
    AllocatePlain(0, endmant, exps, bap[1], p, nullptr);
    if (cpl) {
      AllocParams c = p;
      // The starting leak values that belong to the six zero bits written after cplleake.
      c.fastleak = c.slowleak = 768;
      AllocatePlain(cplstrt, cplend, cplexps, bap[2], c, nullptr);
    }
    if (lfe) {
      AllocParams l = p;
      l.lfe = 1;
      AllocatePlain(0, 7, lfeexps, bap[3], l, nullptr);
    }
  }

  for (int blk = 0; blk < 6; ++blk) {
    for (int ch = 0; ch < nch; ++ch) w.Put(static_cast<uint32_t>(s.blksw), 1);
    for (int ch = 0; ch < nch; ++ch) w.Put(static_cast<uint32_t>(s.dither), 1);
    bool dyn = blk == s.dynrngBlock;
    w.Put(dyn, 1);
    if (dyn) w.Put(static_cast<uint32_t>(s.dynrng), 8);
    if (s.acmod == 0) {
      w.Put(dyn, 1);
      if (dyn) w.Put(static_cast<uint32_t>(s.dynrng), 8);
    }
    // Coupling strategy in block 0 only.
    bool cplstre = blk == 0 && s.cplstre0;
    w.Put(cplstre, 1);
    if (cplstre) {
      w.Put(cpl, 1);
      if (cpl) {
        for (int ch = 0; ch < nch; ++ch) w.Put(1, 1);
        if (s.acmod == 2) w.Put(static_cast<uint32_t>(s.phsflginu), 1);
        w.Put(static_cast<uint32_t>(s.cplbegf), 4);
        w.Put(static_cast<uint32_t>(s.cplendf), 4);
        // One bit for each subband after the first; the first always starts a band and sends none.
        for (int sb = 1; sb < nsub; ++sb) w.Put(0, 1);  // every subband its own band
      }
    }
    if (cpl) {
      for (int ch = 0; ch < nch; ++ch) {
        w.Put(blk == 0, 1);
        if (blk == 0) {
          w.Put(0, 2);
          // Exponent 0 and a mantissa that differs by channel, 8 for channel 0 and 10 for channel
          // 1, so that swapped coordinates show up.
          for (int b = 0; b < nsub; ++b) w.Put(0, 4), w.Put(8 + 2 * ch, 4);
        }
      }
      if (s.acmod == 2 && s.phsflginu && blk == 0)
        for (int b = 0; b < nsub; ++b) w.Put(static_cast<uint32_t>(s.phsflg), 1);
    }
    if (s.acmod == 2) {
      bool rematstr = blk == 0 ? s.rematstr0 : 0;
      w.Put(rematstr, 1);
      if (rematstr) {
        // The number of rematrixing bands shrinks as coupling starts lower: 4 without coupling or
        // above cplbegf 2, 3 for 1 and 2, and 2 for 0.
        int n = (!cpl || s.cplbegf > 2) ? 4 : (s.cplbegf > 0 ? 3 : 2);
        w.Put(0, n);
      }
    }
    // Exponent strategies: D15 in block 0, reuse after.
    const int str = blk == 0 ? 1 : 0;
    if (cpl) w.Put(static_cast<uint32_t>(str), 2);
    for (int ch = 0; ch < nch; ++ch) w.Put(static_cast<uint32_t>(str), 2);
    if (lfe) w.Put(static_cast<uint32_t>(str), 1);
    if (str) {
      // Sent only for uncoupled channels, and coupling here takes in every full-bandwidth channel
      // or none.
      if (!cpl)
        for (int ch = 0; ch < nch; ++ch) w.Put(static_cast<uint32_t>(s.chbwcod), 6);
      if (cpl) {
        w.Put(static_cast<uint32_t>(cplabsexp), 4);
        PutGroups(w, cplexps, cplstrt, ncplgrps, cplabsexp * 2, -1, -1);
      }
      for (int ch = 0; ch < nch; ++ch) {
        w.Put(static_cast<uint32_t>(absexp), 4);
        // For coupled channels (endmant - 1) / 3 stops just below the coupling range: 61 bins need
        // 20 groups. Only channel 0 receives the forced codes.
        PutGroups(w, exps, 1, (endmant - 1) / 3, absexp, ch == 0 ? s.firstGroup : -1, ch == 0 ? s.allGroups : -1);
        w.Put(0, 2);
      }
      if (lfe) {
        w.Put(static_cast<uint32_t>(absexp), 4);
        PutGroups(w, lfeexps, 1, 2, absexp, -1, -1);
      }
    }
    w.Put(blk == 0, 1);  // baie
    if (blk == 0) w.Put(0, 11);
    w.Put(blk == 0, 1);  // snroffste
    if (blk == 0) {
      w.Put(static_cast<uint32_t>(csnroffst), 6);
      if (cpl) w.Put(static_cast<uint32_t>(s.fsnroffst), 4), w.Put(0, 3);
      for (int ch = 0; ch < nch; ++ch) w.Put(static_cast<uint32_t>(s.fsnroffst), 4), w.Put(0, 3);
      if (lfe) w.Put(static_cast<uint32_t>(s.fsnroffst), 4), w.Put(0, 3);
    }
    if (cpl) {
      w.Put(blk == 0, 1);  // cplleake
      if (blk == 0) w.Put(0, 6);
    }
    bool deltbaie = blk == 0 && s.deltaOffset >= 0;
    w.Put(deltbaie, 1);
    if (deltbaie) {
      if (cpl) w.Put(2, 2);
      // Code 1 sends new segments and 2 means no delta, which mirrors the allocation above, where
      // only bap[0] was computed with the delta.
      for (int ch = 0; ch < nch; ++ch) w.Put(ch == 0 ? 1 : 2, 2);
      // The count is sent less one, so 1 to 8 segments can be expressed.
      w.Put(static_cast<uint32_t>(s.deltaSegments - 1), 3);
      for (int k = 0; k < s.deltaSegments; ++k) {
        w.Put(static_cast<uint32_t>(s.deltaOffset), 5);
        w.Put(static_cast<uint32_t>(s.deltaLength), 4);
        w.Put(7, 3);
      }
    }
    bool skip = blk == 0 && s.skipl >= 0;
    w.Put(skip, 1);
    if (skip) {
      w.Put(static_cast<uint32_t>(s.skipl), 9);
      int i = 0;
      // Stops short of the 18 closing bits. The length field has already promised skipl bytes, so
      // stopping early counts as not fitting.
      for (; i < s.skipl && w.bits() + 8 < total - 18; ++i) w.Put(0, 8);
      fits = fits && i == s.skipl;
    }
    // Mantissas: grouped levels at their middle (0), the rest the tone or a
    // pattern.
    int left1 = 0, left2 = 0, left4 = 0;
    bool spoil = s.badMantissa && blk == 0;
    auto mantissas = [&](const BYTE *b, int from, int to, int ch, int contentBit) {
      const bool on = (s.content >> contentBit) & 1;
      for (int bin = from; bin < to; ++bin) {
        switch (b[bin]) {
          case 0: break;
          case 1:
            // The code is written at the first mantissa of a group and covers the next two as
            // well. 13 is 1 * 9 + 1 * 3 + 1, three middle levels; valid codes end at 26, so 31 is
            // out of range. spoil is cleared at once, so just one code in the frame is bad.
            if (!left1) w.Put(spoil ? 31 : 13, 5), left1 = 3, spoil = false;
            --left1;
            break;
          case 2:
            if (!left2) w.Put(spoil ? 127 : 62, 7), left2 = 3, spoil = false;
            --left2;
            break;
          case 3: w.Put(spoil ? 7 : 3, 3), spoil = false; break;
          case 4:
            // A pair of 11-level values: 5 * 11 + 5 = 60 is the middle of both, and 120 is the
            // last valid code.
            if (!left4) w.Put(spoil ? 127 : 60, 7), left4 = 2, spoil = false;
            --left4;
            break;
          case 5: w.Put(spoil ? 15 : 7, 4), spoil = false; break;
          default: {
            int width = kMantissaBits[b[bin]];
            int v;
            if (!on)
              v = 0;
            else if (s.toneBin >= 0)
              v = bin == s.toneBin ? s.level : 0;
            else {
              // A multiplicative hash gives each bin, block and channel a repeatable value from 0
              // to 4095.
              v = bin == 5 ? s.level : ((bin * 2654435761u + blk * 40503u + ch * 977u) >> 20) & 0x0FFF;
              if (bin % 3 == 1) v = -v;
            }
            // Keeps the top `width` bits of a 16-bit two's complement value: 0x2000 in 5 bits
            // becomes 4.
            w.Put(static_cast<uint32_t>(v >> (16 - width)) & ((1u << width) - 1), width);
          }
        }
      }
    };
    for (int ch = 0; ch < nch; ++ch) {
      mantissas(bap[ch == 0 ? 0 : 1], 0, endmant, ch, ch);
      // The coupling mantissas follow those of the first coupled channel, which is always channel
      // 0 here. The 9, like the 10 for LFE, only varies the pattern.
      if (cpl && ch == 0) mantissas(bap[2], cplstrt, cplend, 9, 5);
    }
    if (lfe) mantissas(bap[3], 0, 7, 10, 6);
  }
  // Auxiliary bits up to the last 18, then auxdatae, crcrsv and crc2.
  fits = fits && w.bits() + 18 <= total;
  while (w.bits() < total - 16) w.Put(0, 1);
  // Holds the place of crc2, which Ac3FixCrc fills in.
  w.Put(0, 16);
  frame = w.bytes();
  // Cuts an overrunning frame to size; it must come before the CRCs, which are placed relative to
  // the frame's end.
  frame.resize(static_cast<size_t>(words) * 2);
  Ac3FixCrc(frame.data(), frame.size());
  return fits;
}

}  // namespace

std::vector<uint8_t> WriteAc3Frame(const Ac3FrameSpec &s) {
  std::vector<uint8_t> frame;
  // A fixed offset or a permitted overrun gets a single attempt, since there is nothing to search
  // for.
  if (s.csnroffst >= 0 || s.mayOverrun) {
    const int csnroffst = s.csnroffst >= 0 ? s.csnroffst : 40;
    if (Write(s, csnroffst, frame) || s.mayOverrun) return frame;
    throw std::length_error("AC-3 writer: the content does not fit the frame with csnroffst " +
                            std::to_string(csnroffst));
  }
  // Each step rewrites the whole frame, because the offset changes the width of nearly every
  // mantissa and the size is known only afterwards.
  for (int csnroffst = 40; csnroffst >= 0; --csnroffst)
    if (Write(s, csnroffst, frame)) return frame;
  throw std::length_error("AC-3 writer: the side information alone does not fit the frame");
}
