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
  const uint8_t *p;      // next byte to load
  const uint8_t *end;
  uint64_t cache;        // unread bits, left-aligned
  int count;             // valid bits in cache
  uint64_t loaded_past_end;  // zero bytes supplied beyond the end

  void Begin(const BitReader &r) {
    start = p = r.ptr;
    end = r.end;
    cache = 0;
    count = 0;
    loaded_past_end = 0;
    Refill();
    Skip(static_cast<int>(r.ConsumedBitsOfByte()));
  }
  // At least 57 valid bits afterwards.
  void Refill() {
    if (count > 56) return;
    if (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      w = __builtin_bswap64(w);
      cache |= w >> count;
      p += (63 - count) >> 3;
      count |= 56;
      return;
    }
    while (count <= 56) {
      uint64_t b = 0;
      if (p < end) {
        b = *p++;
      } else {
        ++loaded_past_end;
      }
      cache |= b << (56 - count);
      count += 8;
    }
  }
  uint32_t Show(int n) const { return static_cast<uint32_t>(cache >> (64 - n)); }
  void Skip(int n) {
    cache <<= n;
    count -= n;
  }
  uint32_t Get(int n) {
    const uint32_t v = Show(n);
    Skip(n);
    return v;
  }
  uint32_t Get1() { return Get(1); }
  // Bits consumed since Begin.
  int64_t Consumed() const {
    return (static_cast<int64_t>(p - start) + static_cast<int64_t>(loaded_past_end)) * 8 - count;
  }
  // True once reading has gone past the end of the data.
  bool Overrun() const { return Consumed() > static_cast<int64_t>(end - start) * 8; }
  void WriteBack(BitReader &r) const {
    int64_t bits = Consumed();
    const int64_t limit = static_cast<int64_t>(end - start) * 8;
    if (bits > limit) bits = limit;
    r.ptr = start + bits / 8;
    const unsigned used = static_cast<unsigned>(bits & 7);
    r.bit_offset = static_cast<BYTE>(used);
    r.bits_left = used ? 8 - used : 0;
  }
};

// ---- Per-picture setup ----------------------------------------------------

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

// ---- Variable-length codes --------------------------------------------------

int MotionDelta(Bits &b, int f_code_minus1) {
  const auto &t = mpegvlc::Get().motion_code;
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

// Decodes one block's coefficients into blk (cleared), dequantised.
// Returns true when only the DC (block position 0) is non-zero.
bool DecodeBlock(Bits &b, const PictureSetup &ps, SliceState &st, int16_t *blk, int comp,
                 bool intra) {
  const mpegvlc::Tables &vlc = *ps.vlc;
  const int qs = st.quantiser_scale;
  int i;
  int sum;  // for mismatch control
  bool dc_only = true;
  const int32_t *matrix;
  const mpegvlc::DctEntry *short_table, *long_table;
  if (intra) {
    b.Refill();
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
    sum = dc;
    i = 0;
    if (ps.type == PICTURE_TYPE_D) return true;  // D pictures carry the DC alone
    matrix = ps.intra_matrix;
    const int table = ps.intra_vlc ? 1 : 0;
    short_table = vlc.dct_short[table];
    long_table = vlc.dct_long[table];
  } else {
    sum = 0;
    i = -1;
    matrix = ps.non_intra_matrix;
    short_table = vlc.dct_short[0];
    long_table = vlc.dct_long[0];
    // The first coefficient: "1s" is run 0, level 1.
    b.Refill();
    if (b.Show(1)) {
      const bool negative = b.Show(2) & 1;
      b.Skip(2);
      i = 0;
      const int pos = ps.scan[0];
      int v;
      if (ps.mpeg2) {
        v = (3 * matrix[pos] * qs) >> 5;
      } else {
        v = (3 * matrix[pos] * qs) >> 4;
        if (v) v = (v - 1) | 1;
      }
      v = Saturate(negative ? -v : v);
      blk[pos] = static_cast<int16_t>(v);
      sum += v;
      if (pos != 0 && v) dc_only = false;
    }
  }
  for (;;) {
    b.Refill();
    const uint32_t w = b.Show(16);
    const mpegvlc::DctEntry e = w >= 0x400 ? short_table[w >> 8] : long_table[w & 0x3FF];
    int run, level;
    bool negative;
    if (e.run < 64) {
      b.Skip(e.length);
      run = e.run;
      level = e.level;
      negative = b.Get1();
    } else if (e.run == mpegvlc::kDctEndOfBlock) {
      b.Skip(e.length);
      break;
    } else if (e.run == mpegvlc::kDctEscape) {
      b.Skip(6);
      run = static_cast<int>(b.Get(6));
      if (ps.mpeg2) {
        int v = static_cast<int>(b.Get(12));
        if (v == 0 || v == 2048) Fail();
        if (v > 2048) v -= 4096;
        negative = v < 0;
        level = negative ? -v : v;
      } else {
        int v = static_cast<int>(b.Get(8));
        if (v == 0) {
          v = static_cast<int>(b.Get(8));
        } else if (v == 128) {
          v = static_cast<int>(b.Get(8)) - 256;
        } else if (v > 128) {
          v -= 256;
        }
        if (v == 0) Fail();
        negative = v < 0;
        level = negative ? -v : v;
      }
    } else {
      Fail();
    }
    i += run + 1;
    if (i > 63) Fail();
    const int pos = ps.scan[i];
    int v;
    if (ps.mpeg2) {
      v = intra ? (level * matrix[pos] * qs) >> 4 : ((2 * level + 1) * matrix[pos] * qs) >> 5;
    } else {
      v = intra ? (level * matrix[pos] * qs) >> 3 : ((2 * level + 1) * matrix[pos] * qs) >> 4;
      if (v) v = (v - 1) | 1;
    }
    v = Saturate(negative ? -v : v);
    blk[pos] = static_cast<int16_t>(v);
    sum += v;
    if (v && pos != 0) dc_only = false;
  }
  if (ps.mpeg2 && !(sum & 1)) {
    blk[63] = static_cast<int16_t>(blk[63] ^ 1);
    dc_only = false;
  }
  return dc_only;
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
  const int rows = field < 0 ? 1 : 2;
  const int off = field < 0 ? 0 : field;
  PredictRect(ps, planes[0] + off * f.luma_stride, static_cast<ptrdiff_t>(f.luma_stride) * rows,
              f.luma_width, f.luma_height / rows, x, y, mvx, mvy, dst[0], dst_luma_step, 16, h,
              average);
  const int cmx = mvx / 2, cmy = mvy / 2;
  for (int c = 1; c < 3; ++c) {
    PredictRect(ps, planes[c] + off * f.chroma_stride,
                static_cast<ptrdiff_t>(f.chroma_stride) * rows, f.chroma_width,
                f.chroma_height / rows, x / 2, y / 2, cmx, cmy, dst[c], dst_chroma_step, 8, h / 2,
                average);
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
    b.Refill();
    if (field_format && !dual_prime && (count == 2 || ps.field_picture)) {
      m.field_select[r][s] = static_cast<int>(b.Get1());
    }
    for (int t = 0; t < 2; ++t) {
      const int r_size = ps.f_code[s][t] - 1;
      const int delta = MotionDelta(b, r_size);
      if (dual_prime) m.dmv[t] = DualPrimeDelta(b);
      b.Refill();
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
};

void ReconstructBlock(const PictureSetup &ps, int16_t *blk, bool dc_only, bool intra, uint8_t *dst,
                      ptrdiff_t stride) {
  if (dc_only) {
    const int dc = blk[0];
    blk[0] = 0;
    if (intra) {
      mpegidct::PutDc(dc, dst, stride);
    } else {
      mpegidct::AddDc(dc, dst, stride);
    }
    return;
  }
  if (ps.paths.mmx_idct) {
    mpegidct::IdctMmx(blk);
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
  std::memset(blk, 0, 64 * sizeof *blk);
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
  b.Refill();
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
    b.Refill();
    const mpegvlc::VlcEntry e = vlc.cbp[b.Show(9)];
    if (!e.length || e.value == 0) Fail();
    b.Skip(e.length);
    cbp = e.value;
  }
  // Coefficients first: the prediction is formed only for a macroblock whose
  // syntax decoded whole, so an error leaves the earlier content.
  bool dc_only[6];
  for (int k = 0; k < 6; ++k) {
    if (cbp & (32 >> k)) {
      dc_only[k] = DecodeBlock(b, ps, st, buf.blocks[k], k < 4 ? 0 : k - 3, intra);
    }
  }
  if (ps.type == PICTURE_TYPE_D) {
    b.Refill();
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
    ReconstructBlock(ps, buf.blocks[k], dc_only[k], intra, p, stride);
  }
  EndSection(ps);
}

// Reads a macroblock_address_increment (escapes and stuffing included).
int AddressIncrement(Bits &b) {
  const auto &t = mpegvlc::Get().mb_increment;
  int increment = 0;
  for (;;) {
    b.Refill();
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
  b.Refill();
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
    b.Refill();
  }
  b.Skip(1);
  if (row < 0 || row >= ps.mb_rows) Fail();
  Quant->quantiser_scale = static_cast<DWORD>(st.quantiser_scale);
  const int total = ps.mb_width * ps.mb_rows;
  int address = row * ps.mb_width + AddressIncrement(b) - 1;
  for (;;) {
    if (address >= total) Fail();
    CodedMacroblock(b, ps, st, buf, address % ps.mb_width, address / ps.mb_width);
    ++MacroblocksDecoded;
    b.Refill();
    if (b.Show(23) == 0 || b.Overrun()) return;  // a start code follows
    const int increment = AddressIncrement(b);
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

  MacroblockBuffers buf;
  std::memset(&buf, 0, sizeof buf);
  for (;;) {
    const int code = NextStartCode();
    if (!IsSliceStartCode(code)) return 0;
    StepOverStartCode();
    Bits b;
    b.Begin(VideoBits);
    try {
      DecodeSlice(b, ps, code & 0xFF, buf);
    } catch (const Error &) {
      ++SliceErrors;
      std::memset(&buf, 0, sizeof buf);
      EndSection(ps);
    }
    b.WriteBack(VideoBits);
  }
}

}  // namespace mpegslice
