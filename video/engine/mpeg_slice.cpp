// Slice and macroblock decoding: variable-length codes, inverse
// quantisation, motion-vector reconstruction, prediction and the residual.
//
// Bits are read through a local 64-bit window over VideoBits' buffer that
// never reads at or past its end (bytes there read as zeros); the cursor is
// written back to VideoBits whenever the start-code search takes over.
// Every prediction reads inside its reference plane: a vector that points
// outside moves the reference rectangle to the nearest position inside.
#include "mpeg_slice.h"

#include <cstring>

#include "bit_reader.h"
#include "mpeg_idct.h"
#include "mpeg_motion.h"
#include "mpeg_vlc.h"
#include "scan_tables.h"
#include "start_codes.h"
#include "stream_state.h"

namespace mpegslice {

uint64_t MacroblocksDecoded;
uint64_t SliceErrors;

namespace {

using mpegvlc::kMbBackward;
using mpegvlc::kMbForward;
using mpegvlc::kMbIntra;
using mpegvlc::kMbPattern;
using mpegvlc::kMbQuant;

// ---- Bit window -----------------------------------------------------------

struct Bits {
  const uint8_t *start;  // the byte VideoBits stood on
  size_t size;           // bytes from start to the end of the data
  uint64_t pos;          // bits consumed from start

  void Begin(const BitReader &r) {
    start = r.ptr;
    size = r.BytesLeft();
    pos = r.ConsumedBitsOfByte();
  }
  // The 64 bits from pos on, left-aligned; the low (pos & 7) bits are
  // zero. Bytes at or past the end read as zeros.
  uint64_t Window() const {
    const size_t at = static_cast<size_t>(pos >> 3);
    uint64_t w;
    if (__builtin_expect(at + 8 <= size, 1)) {
      std::memcpy(&w, start + at, 8);
      w = __builtin_bswap64(w);
    } else {
      w = 0;
      for (size_t i = 0; i < 8; ++i) w = (w << 8) | (at + i < size ? start[at + i] : 0);
    }
    return w << (pos & 7);
  }
  // The same without the end check, where the caller knows 8 bytes are there.
  uint64_t WindowInside() const {
    uint64_t w;
    std::memcpy(&w, start + (pos >> 3), 8);
    return __builtin_bswap64(w) << (pos & 7);
  }
  // True when at least bytes more bytes (and the 8 a window loads) are there.
  bool Room(size_t bytes) const { return (pos >> 3) + bytes + 8 <= size; }
  uint32_t Show(int n) const { return static_cast<uint32_t>(Window() >> (64 - n)); }  // n = 1..32
  void Skip(int n) { pos += static_cast<unsigned>(n); }
  uint32_t Get(int n) {
    const uint32_t v = Show(n);
    Skip(n);
    return v;
  }
  uint32_t Get1() { return Get(1); }
  // True once reading has gone past the end of the data.
  bool Overrun() const { return pos > static_cast<uint64_t>(size) * 8; }
  void WriteBack(BitReader &r) const {
    uint64_t bits = pos;
    const uint64_t limit = static_cast<uint64_t>(size) * 8;
    if (bits > limit) bits = limit;
    r.ptr = start + bits / 8;
    const unsigned used = static_cast<unsigned>(bits & 7);
    r.bit_offset = static_cast<BYTE>(used);
    r.bits_left = used ? 8 - used : 0;
  }
};

// ---- Per-picture setup ----------------------------------------------------

struct PictureSetup;
struct SliceState;
struct Weights;
// Decodes one block's coefficients (see DecodeBlock).
using BlockDecoder = unsigned (*)(Bits &, const PictureSetup &, SliceState &, Weights &, int16_t *, int);

struct PictureSetup {
  const Frame *frame;
  Paths paths;
  const mpegmc::PredictTable *mc;
  const BYTE *scan;             // scan position -> block position
  const int32_t *intra_matrix;  // in block layout
  const int32_t *non_intra_matrix;
  const mpegvlc::Tables *vlc;
  bool mpeg2;
  int type;                     // PICTURE_TYPE_*
  int structure;                // PICTURE_*
  bool field_picture;
  int parity;                   // 0 top / frame, 1 bottom field
  bool second_field;
  bool frame_pred_frame_dct;
  bool concealment;
  bool intra_vlc;
  bool q_scale_type;
  bool top_field_first;
  int dc_shift;                 // 3 - intra_dc_precision
  int f_code[2][2];             // [s][t]
  bool full_pel[2];             // MPEG-1
  int mb_width, mb_rows;        // macroblock rows of this picture
  int luma_step, chroma_step;   // row steps of the target (doubled for fields)
  BlockDecoder decode_intra, decode_non_intra;  // by the stream's syntax
  BYTE row_bit[64];             // scan index -> bit of the block row it lies in
};

// Motion state of a slice.
struct MotionState {
  int pmv[2][2][2];        // [r][s][t]
  int field_select[2][2];  // [r][s]
  int motion_type;         // frame: 1 field, 2 frame, 3 dual prime; field: 1 field, 2 16x8, 3 dual prime
  int flags;               // macroblock type of the last macroblock
  int dmv[2];
  int vectors[2][2][2];    // reconstructed vectors [r][s][t] of the last macroblock
};

enum { kMotionField = 1, kMotionFrame = 2, kMotion16x8 = 2, kMotionDualPrime = 3 };

struct SliceState {
  int dc_pred[3];
  int quantiser_scale;
  MotionState m;
};

struct Error {};  // thrown inside a slice to abandon it

[[noreturn]] void Fail() { throw Error(); }

// Abandons the slice with the cursor of a loop that kept its own.
[[noreturn]] __attribute__((noinline, cold)) void FailAt(Bits &b, const Bits &at) {
  b = at;
  Fail();
}

// ---- Variable-length codes --------------------------------------------------

int MotionDelta(Bits &b, const mpegvlc::Tables &vlc, int f_code_minus1) {
  const auto &t = vlc.motion_code;
  const mpegvlc::VlcEntry e = t[b.Show(11)];
  if (!e.length) Fail();
  b.Skip(e.length);
  int code = e.value;
  if (code == 0) return 0;
  const bool negative = b.Get1();
  int delta = code;
  if (f_code_minus1 > 0) {
    delta = ((code - 1) << f_code_minus1) + static_cast<int>(b.Get(f_code_minus1)) + 1;
  }
  return negative ? -delta : delta;
}

int DualPrimeDelta(Bits &b) {
  if (!b.Get1()) return 0;
  return b.Get1() ? -1 : 1;
}

// Reconstructs one component: prediction + delta wrapped into the range.
int Reconstruct(int prediction, int delta, int r_size) {
  const int f = 1 << r_size;
  const int high = 16 * f - 1, low = -16 * f, range = 32 * f;
  int v = prediction + delta;
  if (v < low) v += range;
  if (v > high) v -= range;
  return v;
}

// ---- Blocks -----------------------------------------------------------------

inline int Saturate(int v) { return v < -2048 ? -2048 : v > 2047 ? 2047 : v; }

// Weights of the coefficients by scan position: the matrix entry at the
// position times the quantiser scale, for the scale in use.
struct Weights {
  int32_t intra[64], non_intra[64];
  int intra_scale = -1, non_intra_scale = -1;  // the scale each array holds
};

// Dequantised magnitude of a level at weight wq, from the table value of
// the level: its magnitude m for intra blocks, 2m + 1 for non-intra ones.
template <bool kMpeg2, bool kIntra>
inline int Dequantise(int value, int wq) {
  if (kMpeg2) return (value * wq) >> (kIntra ? 4 : 5);
  const int v = (value * wq) >> (kIntra ? 3 : 4);
  return v ? (v - 1) | 1 : 0;  // MPEG-1: odd values
}

// Longest block: 64 escaped coefficients of 28 bits and the end of block.
constexpr size_t kLongestBlockBytes = 232;

// Decodes the AC (intra) or all (non-intra) coefficients of a block into
// blk, which holds zeros and, for intra blocks, the DC; index is the scan
// index of the last coefficient so far (0 intra, -1 non-intra) and parity
// the low bit of their sum. Values saturate to -2048..2047; MPEG-2 blocks
// get mismatch control. Returns the rows that hold coefficients (bit r for
// row r), or 0 when no coefficient but the DC was coded and none was
// changed by mismatch control. kInside: the whole block lies inside the
// data, so windows need no end check.
template <bool kMpeg2, bool kIntra, bool kInside>
unsigned DecodeCoefficients(Bits &b, const mpegvlc::CoefEntry *table, const mpegvlc::CoefEntry *first,
                            const mpegvlc::DctEntry *long_table, const PictureSetup &ps, const int32_t *wq,
                            int16_t *blk, int index, int parity) {
  const BYTE *scan = ps.scan;
  unsigned rows = kIntra ? 1 : 0;
  const mpegvlc::CoefEntry *t = first;
  Bits r = b;  // a local cursor, stored back at the end and on an error
  for (;;) {
    const uint64_t w = kInside ? r.WindowInside() : r.Window();
    const mpegvlc::CoefEntry e = t[w >> 55];
    t = table;
    int value, negative;
    if (__builtin_expect(e.advance <= 64, 1)) {
      r.pos += e.length;
      index += e.advance;
      value = e.value;
      negative = e.negative;
    } else if (e.advance == mpegvlc::kCoefEndOfBlock) {
      r.pos += e.length;
      break;
    } else {
      int run, m;
      if (e.advance == mpegvlc::kCoefEscape) {
        run = static_cast<int>((w >> 52) & 63);
        int v;
        if (kMpeg2) {
          v = static_cast<int>((w >> 40) & 0xFFF);
          r.pos += 24;
          if (v == 0 || v == 2048) FailAt(b, r);
          if (v > 2048) v -= 4096;
        } else {
          v = static_cast<int>((w >> 44) & 0xFF);
          const int next = static_cast<int>((w >> 36) & 0xFF);
          r.pos += 20;
          if (v == 0) {
            v = next;
            r.pos += 8;
          } else if (v == 128) {
            v = next - 256;
            r.pos += 8;
          } else if (v > 128) {
            v -= 256;
          }
          if (v == 0) FailAt(b, r);
        }
        negative = v < 0;
        m = negative ? -v : v;
      } else if (e.advance == mpegvlc::kCoefLong) {
        const mpegvlc::DctEntry l = long_table[(w >> 48) & 0x3FF];
        if (l.run >= 64) FailAt(b, r);
        run = l.run;
        m = l.level;
        negative = static_cast<int>((w >> (63 - l.length)) & 1);
        r.pos += l.length + 1u;
      } else {
        FailAt(b, r);
      }
      index += run + 1;
      value = kIntra ? m : 2 * m + 1;
    }
    if (index > 63) FailAt(b, r);
    // Saturated magnitude: at most 2047, or 2048 for a negative value.
    int v = Dequantise<kMpeg2, kIntra>(value, wq[index]);
    v = v < 2047 + negative ? v : 2047 + negative;
    parity ^= v;
    blk[scan[index]] = static_cast<int16_t>(negative ? -v : v);
    rows |= ps.row_bit[index];
  }
  b = r;
  if (kMpeg2 && !(parity & 1)) {
    blk[63] = static_cast<int16_t>(blk[63] ^ 1);
    return rows | 0x80;
  }
  return index == 0 ? 0 : rows;
}

// The weights of the current quantiser scale for intra or non-intra blocks.
const int32_t *WeightsFor(Weights &w, const PictureSetup &ps, int qs, bool intra) {
  int32_t *out = intra ? w.intra : w.non_intra;
  int &held = intra ? w.intra_scale : w.non_intra_scale;
  if (held != qs) {
    const int32_t *matrix = intra ? ps.intra_matrix : ps.non_intra_matrix;
    for (int i = 0; i < 64; ++i) out[i] = matrix[ps.scan[i]] * qs;
    held = qs;
  }
  return out;
}

// Decodes one block's coefficients into blk (cleared), dequantised: the
// rows that hold coefficients, or 0 for a block of the DC alone.
template <bool kMpeg2, bool kIntra>
unsigned DecodeBlock(Bits &b, const PictureSetup &ps, SliceState &st, Weights &w, int16_t *blk, int comp) {
  const mpegvlc::Tables &vlc = *ps.vlc;
  const int32_t *wq = WeightsFor(w, ps, st.quantiser_scale, kIntra);
  if (kIntra) {
    const mpegvlc::VlcEntry e =
        comp == 0 ? vlc.dc_size_luma[b.Show(9)] : vlc.dc_size_chroma[b.Show(10)];
    if (!e.length) Fail();
    b.Skip(e.length);
    const int size = e.value;
    int diff = 0;
    if (size) {
      diff = static_cast<int>(b.Get(size));
      if (diff < (1 << (size - 1))) diff -= (1 << size) - 1;
    }
    st.dc_pred[comp] += diff;
    const int dc = Saturate(st.dc_pred[comp] * (1 << ps.dc_shift));
    blk[0] = static_cast<int16_t>(dc);
    if (ps.type == PICTURE_TYPE_D) return 0;  // D pictures carry the DC alone
    const mpegvlc::CoefEntry *table = vlc.coef[ps.intra_vlc ? mpegvlc::kCoefIntraB15 : mpegvlc::kCoefIntraB14];
    const mpegvlc::DctEntry *long_table = vlc.dct_long[ps.intra_vlc ? 1 : 0];
    if (b.Room(kLongestBlockBytes))
      return DecodeCoefficients<kMpeg2, true, true>(b, table, table, long_table, ps, wq, blk, 0, dc);
    return DecodeCoefficients<kMpeg2, true, false>(b, table, table, long_table, ps, wq, blk, 0, dc);
  }
  const mpegvlc::CoefEntry *table = vlc.coef[mpegvlc::kCoefNonIntra];
  const mpegvlc::CoefEntry *first = vlc.coef[mpegvlc::kCoefNonIntraFirst];
  if (b.Room(kLongestBlockBytes))
    return DecodeCoefficients<kMpeg2, false, true>(b, table, first, vlc.dct_long[0], ps, wq, blk, -1, 0);
  return DecodeCoefficients<kMpeg2, false, false>(b, table, first, vlc.dct_long[0], ps, wq, blk, -1, 0);
}

BlockDecoder BlockDecoderFor(bool mpeg2, bool intra) {
  if (mpeg2) return intra ? &DecodeBlock<true, true> : &DecodeBlock<true, false>;
  return intra ? &DecodeBlock<false, true> : &DecodeBlock<false, false>;
}

// ---- Prediction -------------------------------------------------------------

// One rectangle of prediction. ref/stride/width/height describe the
// reference grid (a frame or one field); (x, y) is the block's position in
// it, (mvx, mvy) the vector in half samples.
inline void PredictRect(const PictureSetup &ps, const uint8_t *ref, ptrdiff_t stride, int width,
                        int height, int x, int y, int mvx, int mvy, uint8_t *dst,
                        ptrdiff_t dst_stride, int w, int h, bool average) {
  int hx = mvx & 1, hy = mvy & 1;
  int ix = x + (mvx >> 1), iy = y + (mvy >> 1);
  const int max_x = width - w - hx, max_y = height - h - hy;
  if (ix < 0 || ix > max_x || iy < 0 || iy > max_y) {
    // Outside the reference: the nearest rectangle inside it.
    if (max_x < 0 || max_y < 0) return;
    ix = ix < 0 ? 0 : ix > max_x ? max_x : ix;
    iy = iy < 0 ? 0 : iy > max_y ? max_y : iy;
  }
  ps.mc->fn[average][hy * 2 + hx][w == 16](dst, dst_stride, ref + iy * stride + ix, stride, h);
}

// Luma and chroma of one prediction of a macroblock part.
//   planes: reference store; field: 0/1 a field of it, -1 the whole frame.
//   x, y: the part's luma position in that grid; w x h its luma size.
//   dst: luma and chroma target of the part, with their row steps.
void PredictPart(const PictureSetup &ps, const uint8_t *const planes[3], int field, int x, int y,
                 int mvx, int mvy, uint8_t *const dst[3], ptrdiff_t dst_luma_step,
                 ptrdiff_t dst_chroma_step, int h, bool average) {
  const Frame &f = *ps.frame;
  const int fields = field < 0 ? 0 : 1;  // a field has every second line
  const int off = field < 0 ? 0 : field;
  PredictRect(ps, planes[0] + off * f.luma_stride, static_cast<ptrdiff_t>(f.luma_stride) << fields,
              f.luma_width, f.luma_height >> fields, x, y, mvx, mvy, dst[0], dst_luma_step, 16, h,
              average);
  const int cmx = mvx / 2, cmy = mvy / 2;
  const ptrdiff_t chroma_stride = static_cast<ptrdiff_t>(f.chroma_stride) << fields;
  const int chroma_height = f.chroma_height >> fields;
  for (int c = 1; c < 3; ++c) {
    PredictRect(ps, planes[c] + off * f.chroma_stride, chroma_stride, f.chroma_width, chroma_height, x >> 1,
                y >> 1, cmx, cmy, dst[c], dst_chroma_step, 8, h >> 1, average);
  }
}

// Derived vector of dual prime for the field of parity pred from the field
// of the other parity: the vector scaled by m (rounded half away from zero)
// plus the differential, and e for the shift between the fields' lines.
inline void DualPrimeVector(const int mv[2], const int dmv[2], int m, int e, int out[2]) {
  for (int t = 0; t < 2; ++t) {
    const int v = mv[t] * m;
    out[t] = ((v + (v > 0)) >> 1) + dmv[t] + (t == 1 ? e : 0);
  }
}

void Predict(const PictureSetup &ps, const MotionState &m, int mbx, int mby, uint8_t *const dst[3]) {
  const Frame &f = *ps.frame;
  const int x = mbx * 16;
  bool average = false;
  for (int s = 0; s < 2; ++s) {
    const int dir = s == 0 ? kMbForward : kMbBackward;
    if (!(m.flags & dir)) continue;
    const uint8_t *const *store = s == 0 ? f.older : f.newest;
    if (!ps.field_picture) {
      const int y = mby * 16;
      if (m.motion_type == kMotionFrame) {
        PredictPart(ps, store, -1, x, y, m.vectors[0][s][0], m.vectors[0][s][1], dst, ps.luma_step,
                    ps.chroma_step, 16, average);
      } else if (m.motion_type == kMotionField) {
        for (int r = 0; r < 2; ++r) {
          uint8_t *const part[3] = {dst[0] + r * f.luma_stride, dst[1] + r * f.chroma_stride,
                                    dst[2] + r * f.chroma_stride};
          PredictPart(ps, store, m.field_select[r][s], x, y / 2, m.vectors[r][s][0],
                      m.vectors[r][s][1], part, 2 * ps.luma_step, 2 * ps.chroma_step, 8, average);
        }
      } else {  // dual prime: forward only
        for (int p = 0; p < 2; ++p) {
          uint8_t *const part[3] = {dst[0] + p * f.luma_stride, dst[1] + p * f.chroma_stride,
                                    dst[2] + p * f.chroma_stride};
          const int *mv = m.vectors[0][0];
          PredictPart(ps, store, p, x, y / 2, mv[0], mv[1], part, 2 * ps.luma_step,
                      2 * ps.chroma_step, 8, false);
          // The other parity: temporal distance 1 or 3 fields by field order.
          const int dist = (p == 0) == (ps.top_field_first != 0) ? 1 : 3;
          int dv[2];
          DualPrimeVector(mv, m.dmv, dist, p == 0 ? -1 : 1, dv);
          PredictPart(ps, store, 1 - p, x, y / 2, dv[0], dv[1], part, 2 * ps.luma_step,
                      2 * ps.chroma_step, 8, true);
        }
      }
    } else {
      const int y = mby * 16;
      // The opposite field of a P picture's second field is this frame's first.
      auto ref = [&](int sel) {
        return (s == 0 && ps.type == PICTURE_TYPE_P && ps.second_field && sel != ps.parity)
                   ? f.newest
                   : store;
      };
      if (m.motion_type == kMotionField) {
        const int sel = m.field_select[0][s];
        PredictPart(ps, ref(sel), sel, x, y, m.vectors[0][s][0], m.vectors[0][s][1], dst,
                    ps.luma_step, ps.chroma_step, 16, average);
      } else if (m.motion_type == kMotion16x8) {
        for (int r = 0; r < 2; ++r) {
          const int sel = m.field_select[r][s];
          uint8_t *const part[3] = {dst[0] + 8 * r * ps.luma_step, dst[1] + 4 * r * ps.chroma_step,
                                    dst[2] + 4 * r * ps.chroma_step};
          PredictPart(ps, ref(sel), sel, x, y + 8 * r, m.vectors[r][s][0], m.vectors[r][s][1],
                      part, ps.luma_step, ps.chroma_step, 8, average);
        }
      } else {  // dual prime
        const int *mv = m.vectors[0][0];
        PredictPart(ps, ref(ps.parity), ps.parity, x, y, mv[0], mv[1], dst, ps.luma_step,
                    ps.chroma_step, 16, false);
        int dv[2];
        DualPrimeVector(mv, m.dmv, 1, ps.parity == 0 ? -1 : 1, dv);
        PredictPart(ps, ref(1 - ps.parity), 1 - ps.parity, x, y, dv[0], dv[1], dst, ps.luma_step,
                    ps.chroma_step, 16, true);
      }
    }
    average = true;
  }
}

// ---- Macroblock -------------------------------------------------------------

// Reads the vectors of direction s (motion_vectors(s)).
void ReadVectors(Bits &b, const PictureSetup &ps, MotionState &m, int s) {
  int count = 1;
  bool field_format = false, dual_prime = false;
  if (!ps.field_picture) {
    if (m.motion_type == kMotionField) {
      count = 2;
      field_format = true;
    } else if (m.motion_type == kMotionDualPrime) {
      field_format = true;
      dual_prime = true;
    }
  } else {
    field_format = true;
    if (m.motion_type == kMotion16x8) count = 2;
    if (m.motion_type == kMotionDualPrime) dual_prime = true;
  }
  for (int r = 0; r < count; ++r) {
    if (field_format && !dual_prime && (count == 2 || ps.field_picture)) {
      m.field_select[r][s] = static_cast<int>(b.Get1());
    }
    for (int t = 0; t < 2; ++t) {
      const int r_size = ps.f_code[s][t] - 1;
      const int delta = MotionDelta(b, *ps.vlc, r_size);
      if (dual_prime) m.dmv[t] = DualPrimeDelta(b);
        if (field_format && t == 1 && !ps.field_picture) {
        const int v = Reconstruct(m.pmv[r][s][1] >> 1, delta, r_size);
        m.vectors[r][s][1] = v;
        m.pmv[r][s][1] = v * 2;
      } else {
        const int v = Reconstruct(m.pmv[r][s][t], delta, r_size);
        m.pmv[r][s][t] = v;
        m.vectors[r][s][t] = v;
      }
    }
  }
  if (count == 1) {
    m.pmv[1][s][0] = m.pmv[0][s][0];
    m.pmv[1][s][1] = m.pmv[0][s][1];
  }
  if (!ps.mpeg2 && ps.full_pel[s]) {
    m.vectors[0][s][0] *= 2;
    m.vectors[0][s][1] *= 2;
  }
}

int QuantiserScale(const PictureSetup &ps, int code) {
  if (!ps.mpeg2) return code;
  return ps.q_scale_type ? mpegvlc::kNonLinearQuant[code] : 2 * code;
}

struct MacroblockBuffers {
  alignas(16) int16_t blocks[6][64];
  Weights weights;
};

void ReconstructBlock(const PictureSetup &ps, int16_t *blk, unsigned rows, bool intra, uint8_t *dst,
                      ptrdiff_t stride) {
  if (rows == 0) {
    const int dc = blk[0];
    blk[0] = 0;
    if (ps.paths.mmx_idct) {
      (intra ? mpegidct::PutDcMmx : mpegidct::AddDcMmx)(dc, dst, stride);
    } else {
      (intra ? mpegidct::PutDc : mpegidct::AddDc)(dc, dst, stride);
    }
    return;
  }
  if (ps.paths.mmx_idct) {
    mpegidct::IdctMmx(blk, rows);
    if (intra) {
      mpegidct::PutMmx(blk, dst, stride);
    } else {
      mpegidct::AddMmx(blk, dst, stride);
    }
  } else {
    mpegidct::IdctPlain(blk);
    if (intra) {
      mpegidct::PutPlain(blk, dst, stride);
    } else {
      mpegidct::AddPlain(blk, dst, stride);
    }
  }
}

// Target pointers of macroblock (mbx, mby) of the picture.
void TargetOf(const PictureSetup &ps, int mbx, int mby, uint8_t *dst[3]) {
  const Frame &f = *ps.frame;
  dst[0] = f.target[0] + static_cast<ptrdiff_t>(mby) * 16 * ps.luma_step + mbx * 16;
  dst[1] = f.target[1] + static_cast<ptrdiff_t>(mby) * 8 * ps.chroma_step + mbx * 8;
  dst[2] = f.target[2] + static_cast<ptrdiff_t>(mby) * 8 * ps.chroma_step + mbx * 8;
}

void EndSection(const PictureSetup &ps) {
  if (ps.paths.mmx_idct || ps.paths.motion_variant != mpegmc::kPlain) {
    mpegidct::EndMmx(ps.paths.femms);
  }
}

// A skipped macroblock: prediction only.
void SkippedMacroblock(const PictureSetup &ps, SliceState &st, int mbx, int mby) {
  st.dc_pred[0] = st.dc_pred[1] = st.dc_pred[2] = 0;
  MotionState &m = st.m;
  if (ps.type == PICTURE_TYPE_P) {
    std::memset(m.pmv[0][0], 0, sizeof m.pmv[0][0]);
    std::memset(m.pmv[1][0], 0, sizeof m.pmv[1][0]);
    m.flags = kMbForward;
    m.motion_type = ps.field_picture ? kMotionField : kMotionFrame;
    m.field_select[0][0] = m.field_select[1][0] = ps.parity;
    std::memset(m.vectors, 0, sizeof m.vectors);
  } else if (ps.type == PICTURE_TYPE_B) {
    // The previous macroblock's directions, predicted with the vector
    // predictors as one frame (or same-parity field) prediction.
    if (m.flags & kMbIntra) Fail();
    m.motion_type = ps.field_picture ? kMotionField : kMotionFrame;
    for (int s = 0; s < 2; ++s) {
      const int scale = (!ps.mpeg2 && ps.full_pel[s]) ? 2 : 1;
      m.vectors[0][s][0] = m.pmv[0][s][0] * scale;
      m.vectors[0][s][1] = m.pmv[0][s][1] * scale;
      m.field_select[0][s] = ps.parity;
    }
  } else {
    Fail();  // no skipping in I and D pictures
  }
  uint8_t *dst[3];
  TargetOf(ps, mbx, mby, dst);
  Predict(ps, m, mbx, mby, dst);
  EndSection(ps);
}

void CodedMacroblock(Bits &b, const PictureSetup &ps, SliceState &st, MacroblockBuffers &buf,
                     int mbx, int mby) {
  const mpegvlc::Tables &vlc = *ps.vlc;
  MotionState &m = st.m;
  int flags;
  if (ps.type == PICTURE_TYPE_D) {
    if (!b.Get1()) Fail();
    flags = kMbIntra;
  } else {
    const mpegvlc::VlcEntry e = (ps.type == PICTURE_TYPE_I   ? vlc.mb_type_i
                                 : ps.type == PICTURE_TYPE_P ? vlc.mb_type_p
                                                             : vlc.mb_type_b)[b.Show(6)];
    if (!e.length) Fail();
    b.Skip(e.length);
    flags = e.value;
  }
  const bool intra = flags & kMbIntra;
  int motion_type = ps.field_picture ? kMotionField : kMotionFrame;
  if (flags & (kMbForward | kMbBackward)) {
    if (ps.mpeg2 && !(ps.frame_pred_frame_dct && !ps.field_picture)) {
      motion_type = static_cast<int>(b.Get(2));
      if (motion_type == 0) Fail();
    }
  }
  bool field_dct = false;
  if (!ps.field_picture && !ps.frame_pred_frame_dct && (intra || (flags & kMbPattern))) {
    field_dct = b.Get1();
  }
  if (flags & kMbQuant) {
    const int code = static_cast<int>(b.Get(5));
    if (code == 0 && ps.mpeg2) Fail();
    st.quantiser_scale = QuantiserScale(ps, code);
  }
  if (intra) {
    // Intra macroblocks keep no motion; concealment vectors only update the predictors.
    if (ps.concealment) {
      m.motion_type = ps.field_picture ? kMotionField : kMotionFrame;
      ReadVectors(b, ps, m, 0);
      b.Get1();  // marker
    } else {
      std::memset(m.pmv, 0, sizeof m.pmv);
    }
    m.flags = kMbIntra;
  } else {
    st.dc_pred[0] = st.dc_pred[1] = st.dc_pred[2] = 0;
    m.motion_type = motion_type;
    m.flags = flags;
    if (flags & kMbForward) ReadVectors(b, ps, m, 0);
    if (flags & kMbBackward) ReadVectors(b, ps, m, 1);
    if (ps.type == PICTURE_TYPE_P && !(flags & kMbForward)) {
      // No motion: a zero vector from the same parity, predictors cleared.
      std::memset(m.pmv, 0, sizeof m.pmv);
      std::memset(m.vectors, 0, sizeof m.vectors);
      m.flags |= kMbForward;
      m.motion_type = ps.field_picture ? kMotionField : kMotionFrame;
      m.field_select[0][0] = m.field_select[1][0] = ps.parity;
    }
  }
  int cbp = intra ? 63 : 0;
  if (flags & kMbPattern) {
    const mpegvlc::VlcEntry e = vlc.cbp[b.Show(9)];
    if (!e.length || e.value == 0) Fail();
    b.Skip(e.length);
    cbp = e.value;
  }
  // Coefficients first: the prediction is formed only for a macroblock whose
  // syntax decoded whole, so an error leaves the earlier content.
  unsigned rows[6];
  const BlockDecoder decode = intra ? ps.decode_intra : ps.decode_non_intra;
  for (int k = 0; k < 6; ++k) {
    if (cbp & (32 >> k)) {
      rows[k] = decode(b, ps, st, buf.weights, buf.blocks[k], k < 4 ? 0 : k - 3);
    }
  }
  if (ps.type == PICTURE_TYPE_D) {
    if (!b.Get1()) Fail();  // end_of_macroblock
  }
  uint8_t *dst[3];
  TargetOf(ps, mbx, mby, dst);
  if (!intra) Predict(ps, m, mbx, mby, dst);
  const Frame &f = *ps.frame;
  for (int k = 0; k < 6; ++k) {
    if (!(cbp & (32 >> k))) continue;
    uint8_t *p;
    ptrdiff_t stride;
    if (k < 4) {
      if (field_dct) {
        p = dst[0] + (k & 1) * 8 + (k >> 1) * f.luma_stride;
        stride = 2 * static_cast<ptrdiff_t>(f.luma_stride);
      } else {
        p = dst[0] + (k & 1) * 8 + (k >> 1) * 8 * ps.luma_step;
        stride = ps.luma_step;
      }
    } else {
      p = dst[k - 3];
      stride = ps.chroma_step;
    }
    ReconstructBlock(ps, buf.blocks[k], rows[k], intra, p, stride);
  }
  EndSection(ps);
}

// Reads a macroblock_address_increment (escapes and stuffing included).
int AddressIncrement(Bits &b, const mpegvlc::Tables &vlc) {
  const auto &t = vlc.mb_increment;
  int increment = 0;
  for (;;) {
    const mpegvlc::VlcEntry e = t[b.Show(11)];
    if (!e.length) Fail();
    b.Skip(e.length);
    if (e.value == mpegvlc::kMbIncrementEscape) {
      increment += 33;
    } else if (e.value != mpegvlc::kMbIncrementStuffing) {
      return increment + e.value;
    }
    if (increment > 4096) Fail();
  }
}

// Decodes one slice whose start code has just been stepped over.
void DecodeSlice(Bits &b, const PictureSetup &ps, int vertical_position, MacroblockBuffers &buf) {
  int row = vertical_position - 1;
  if (ps.mpeg2 && Sequence.vertical_size > 2800) row += static_cast<int>(b.Get(3)) << 7;
  if (Quant->scalable_mode == SCALABLE_DATA_PARTITIONING) b.Get(7);  // priority_breakpoint
  SliceState st{};
  st.quantiser_scale = QuantiserScale(ps, static_cast<int>(b.Get(5)));
  if (ps.mpeg2 && st.quantiser_scale == 0) Fail();
  // intra_slice_flag with intra_slice and reserved bits, then extra
  // information bytes: nine bits for each 1 flag.
  for (int n = 0; b.Show(1); ++n) {
    if (n > 4096) Fail();
    b.Skip(9);
  }
  b.Skip(1);
  if (row < 0 || row >= ps.mb_rows) Fail();
  Quant->quantiser_scale = static_cast<DWORD>(st.quantiser_scale);
  const int total = ps.mb_width * ps.mb_rows;
  int address = row * ps.mb_width + AddressIncrement(b, *ps.vlc) - 1;
  for (;;) {
    if (address >= total) Fail();
    CodedMacroblock(b, ps, st, buf, address % ps.mb_width, address / ps.mb_width);
    ++MacroblocksDecoded;
    if (b.Show(23) == 0 || b.Overrun()) return;  // a start code follows
    const int increment = AddressIncrement(b, *ps.vlc);
    if (address + increment >= total) Fail();
    for (int k = 1; k < increment; ++k) {
      ++address;
      SkippedMacroblock(ps, st, address % ps.mb_width, address / ps.mb_width);
    }
    ++address;
  }
}

}  // namespace

int DecodeSlices(const Frame &frame, const Paths &paths) {
  PictureSetup ps{};
  ps.frame = &frame;
  ps.paths = paths;
  ps.mc = &mpegmc::Table(static_cast<mpegmc::Variant>(paths.motion_variant));
  ps.vlc = &mpegvlc::Get();
  const int layout = paths.mmx_idct ? LAYOUT_MMX : LAYOUT_NATURAL;
  ps.scan = QuantPrimary.alternate_scan ? Scans.alternate[layout] : Scans.zigzag[layout];
  for (int i = 0; i < 64; ++i) ps.row_bit[i] = static_cast<BYTE>(1u << (ps.scan[i] >> 3));
  ps.intra_matrix = QuantPrimary.intra_matrix;
  ps.non_intra_matrix = QuantPrimary.non_intra_matrix;
  ps.mpeg2 = Sequence.mpeg2 != 0;
  ps.type = static_cast<int>(Picture.picture_coding_type);
  ps.structure = static_cast<int>(Picture.picture_structure);
  ps.field_picture = ps.structure != PICTURE_FRAME;
  ps.parity = ps.structure == PICTURE_BOTTOM_FIELD ? 1 : 0;
  ps.second_field = SecondField != 0;
  ps.frame_pred_frame_dct = Picture.frame_pred_frame_dct != 0;
  ps.concealment = Picture.concealment_motion_vectors != 0;
  ps.intra_vlc = ps.mpeg2 && Picture.intra_vlc_format != 0;
  ps.q_scale_type = QuantPrimary.q_scale_type != 0;
  ps.top_field_first = Picture.top_field_first != 0;
  ps.dc_shift = ps.mpeg2 ? 3 - static_cast<int>(Picture.intra_dc_precision & 3) : 3;
  if (ps.mpeg2) {
    for (int s = 0; s < 2; ++s)
      for (int t = 0; t < 2; ++t) {
        int fc = static_cast<int>(Picture.f_code[s][t]);
        ps.f_code[s][t] = fc < 1 ? 1 : fc > 9 ? 9 : fc;
      }
  } else {
    const int fwd = static_cast<int>(Picture.forward_f_code), bwd = static_cast<int>(Picture.backward_f_code);
    ps.f_code[0][0] = ps.f_code[0][1] = fwd < 1 ? 1 : fwd > 7 ? 7 : fwd;
    ps.f_code[1][0] = ps.f_code[1][1] = bwd < 1 ? 1 : bwd > 7 ? 7 : bwd;
    ps.full_pel[0] = Picture.full_pel_forward_vector != 0;
    ps.full_pel[1] = Picture.full_pel_backward_vector != 0;
  }
  ps.mb_width = frame.luma_width / 16;
  ps.mb_rows = frame.luma_height / 16 / (ps.field_picture ? 2 : 1);
  ps.luma_step = frame.luma_stride * (ps.field_picture ? 2 : 1);
  ps.chroma_step = frame.chroma_stride * (ps.field_picture ? 2 : 1);
  Quant = &QuantPrimary;
  ps.decode_intra = BlockDecoderFor(ps.mpeg2, true);
  ps.decode_non_intra = BlockDecoderFor(ps.mpeg2, false);

  MacroblockBuffers buf;
  std::memset(buf.blocks, 0, sizeof buf.blocks);
  for (;;) {
    const int code = NextStartCode();
    if (!IsSliceStartCode(code)) return 0;
    StepOverStartCode();
    Bits b;
    b.Begin(VideoBits);
    bool damaged = false;
    try {
      DecodeSlice(b, ps, code & 0xFF, buf);
    } catch (const Error &) {
      ++SliceErrors;
      std::memset(buf.blocks, 0, sizeof buf.blocks);
      EndSection(ps);
      damaged = true;
    }
    // Damaged data may have been read on into the start code that ends the
    // slice, or past the end of the data: the search starts again from the
    // slice's first byte, where no other start code can begin.
    if (damaged || b.Overrun()) b.pos = 0;
    b.WriteBack(VideoBits);
  }
}

}  // namespace mpegslice
