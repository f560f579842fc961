// Random MPEG-1/2 video elementary streams.
//
// The generator keeps the decoder-side state that the syntax depends on
// (vector predictors, DC predictors, the previous macroblock of a B picture,
// the quantiser scale and matrices) and draws each element so that a
// decoder following the standard meets no error. The big code tables come
// from the engine's lists; a table fault there would still show, as the
// reference decoder then reads other values than the engine.
#include "mpeg_generator.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <utility>

#include "bit_writer.h"
#include "mpeg_vlc.h"
#include "scan_tables.h"

namespace testtools {
namespace {

// Macroblock flags are single bits and combine: a bidirectional macroblock with coefficients is
// kForward | kBackward | kPattern, 14.
enum { kIntra = 1, kPattern = 2, kBackward = 4, kForward = 8, kQuant = 16 };
// These values go into the picture header as they are and also index the per-type counters, so
// they cannot be renumbered.
enum { kTypeI = 1, kTypeP = 2, kTypeB = 3 };
// Written unchanged as the two-bit picture structure of the coding extension.
enum { kTop = 1, kBottom = 2, kFrame = 3 };
// Frame pictures: 1 field, 2 frame, 3 dual prime. Field pictures: 1 field,
// 2 16x8, 3 dual prime.
enum { kMotionField = 1, kMotionFrame = 2, kMotion16x8 = 2, kMotionDual = 3 };

// The code is kept as text of 0s and 1s, which PutCode writes one bit per character.
struct TypeCode {
  int flags;
  const char *code;
};
const TypeCode kTypesI[] = {{kIntra, "1"}, {kQuant | kIntra, "01"}};
// The order matters twice: Plan's weights run parallel to this table, and CodedMacroblock takes
// entry 3 as its plain intra fallback.
const TypeCode kTypesP[] = {
    {kForward | kPattern, "1"},
    {kPattern, "01"},
    {kForward, "001"},
    {kIntra, "00011"},
    {kQuant | kForward | kPattern, "00010"},
    {kQuant | kPattern, "00001"},
    {kQuant | kIntra, "000001"},
};
// As with the P table, Plan's weights follow this order; the plain intra fallback here is entry 6.
const TypeCode kTypesB[] = {
    {kForward | kBackward, "10"},
    {kForward | kBackward | kPattern, "11"},
    {kBackward, "010"},
    {kBackward | kPattern, "011"},
    {kForward, "0010"},
    {kForward | kPattern, "0011"},
    {kIntra, "00011"},
    {kQuant | kForward | kBackward | kPattern, "00010"},
    {kQuant | kForward | kPattern, "000011"},
    {kQuant | kBackward | kPattern, "000010"},
    {kQuant | kIntra, "000001"},
};
// dct_dc_size codes by size.
const char *const kDcLuma[12] = {"100",   "00",     "01",      "101",      "110",       "1110",
                                 "11110", "111110", "1111110", "11111110", "111111110", "111111111"};
const char *const kDcChroma[12] = {"00",     "01",      "10",       "110",       "1110",       "11110",
                                   "111110", "1111110", "11111110", "111111110", "1111111110", "1111111111"};

// Sum of dequantised magnitudes a block may have: its samples then stay
// within about +-500 of mid-grey.
constexpr int kCoefficientBudget = 2000;

// One prediction's block in its reference grid (a frame or a field).
struct Block {
  // In a field grid the height is half the coded frame height, and y and h count field lines.
  int grid_w, grid_h;  // luma size of the grid
  int x, y, w, h;      // luma position and size
};

// Vectors of one direction of a macroblock, in coded units (half samples,
// or whole samples for MPEG-1 full_pel vectors).
struct Vectors {
  // count is 0 for an unused direction, 1 for a single vector and 2 for a pair. In value, r picks
  // the vector and t the component, 0 horizontal and 1 vertical; select names the reference field,
  // 0 top and 1 bottom.
  int count = 0;
  bool field_format = false, dual = false, write_select = false;
  int select[2] = {};
  int value[2][2] = {};  // [r][t]
  int dmv[2] = {};
};

// Everything chosen for a macroblock before its first bit is written. A choice whose vectors do
// not fit can thus be dropped and drawn again without touching the stream or the predictors.
struct MacroblockPlan {
  TypeCode type{};
  int motion_type = 0;
  bool write_motion_type = false;
  bool field_dct = false, write_dct_type = false;
  int quant_code = 0;
  Vectors v[2];  // forward, backward (concealment vectors in v[0])
  bool concealment = false;
  int cbp = 0;
};

// Writes one stream for one set of options. Run orders the frames, CodeFrame splits them into
// pictures, Slices walks the macroblocks, and CodedMacroblock plans and writes each one. The
// predictors and quantiser state change in the same order as the bits are written, because later
// choices and differences are computed from them.
class Generator {
 public:
  // Turns the engine's code lists into maps from value to code text. The statistics are held by
  // reference and only ever added to, so the caller's object must outlive the generator and should
  // start at zero.
  Generator(const GeneratorOptions &o, GeneratorStats *stats) : o_(o), rng_(o.seed), st_(*stats) {
    for (int t = 0; t < 2; ++t)
      for (const mpegvlc::DctCodeText *c = mpegvlc::kDctCodes[t]; c->code; ++c) dct_[t][{c->run, c->level}] = c->code;
    for (int i = 0; i < mpegvlc::kCbpCount; ++i) cbp_[mpegvlc::kCbpCodes[i].value] = mpegvlc::kCbpCodes[i].code;
    for (int i = 0; i < mpegvlc::kMotionCount; ++i)
      motion_[mpegvlc::kMotionCodes[i].value] = mpegvlc::kMotionCodes[i].code;
    for (int i = 0; i < mpegvlc::kMbIncrementCount; ++i)
      increment_[mpegvlc::kMbIncrementCodes[i].value] = mpegvlc::kMbIncrementCodes[i].code;
    mpeg2_ = o.mpeg2;
    interlaced_ = mpeg2_ && o.interlaced;
    mb_width_ = (o.width + 15) / 16;
    // An interlaced sequence needs an even number of macroblock rows, since a field picture codes
    // half of them. A height of 40 gives 4 rows when interlaced and 3 otherwise.
    mb_height_ = interlaced_ ? 2 * ((o.height + 31) / 32) : (o.height + 15) / 16;
    coded_w_ = 16 * mb_width_;
    coded_h_ = 16 * mb_height_;
    for (int i = 0; i < 64; ++i) {
      intra_w_[i] = DefaultIntraMatrix[i];
      non_intra_w_[i] = 16;
    }
    aspect_ = Rand(1, 3);
  }

  std::vector<uint8_t> Run();

 private:
  // Both ends are included and lo must not exceed hi. Every choice draws from the same engine, so
  // adding, removing or reordering a draw changes the rest of the stream for a given seed.
  int Rand(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool Chance(int percent) { return Rand(0, 99) < percent; }
  void Put(uint32_t v, int n) { w_.Put(v, n); }
  void PutBit(bool b) { w_.PutBit(b); }
  void PutCode(const std::string &code) {
    for (char c : code) PutBit(c == '1');
  }

  void SequenceHeader();
  void Gop(bool closed);
  void Matrix(int natural[64]);
  void CodeFrame(int type, int temporal_reference, bool first_frame);
  void CodePicture(int type, int structure, bool second_field, int temporal_reference);
  void Slices();
  void SliceHeader(int row);
  void Increment(int increment);
  bool SkipAllowed(int mbx, int mby);
  void Skip();
  void CodedMacroblock(int mbx, int mby);
  bool Plan(MacroblockPlan *m, int mbx, int mby);
  void PlanConcealment(MacroblockPlan *m);
  bool PlanVectors(Vectors *v, int s, int motion_type, int mbx, int mby);
  bool ChooseVector(const Block &b, int s, int out[2]);
  bool Inside(const Block &b, int mvx, int mvy) const;
  void WriteVectors(const Vectors &v, int s);
  void WriteMotion(int delta, int r_size);
  void WriteBlock(bool intra, int comp);
  void WriteCoefficient(int table, int run, int level, bool first_non_intra);
  int Dequantised(bool intra, int position, int level) const;
  int QuantiserScale(int code) const;
  // MPEG-1 full_pel vectors count whole samples, so they are doubled before being compared with a
  // grid; other vectors are already in half samples.
  int HalfSample(int v, int s) const { return !mpeg2_ && full_pel_[s] ? 2 * v : v; }

  GeneratorOptions o_;
  std::mt19937 rng_;
  GeneratorStats &st_;
  BitWriter w_;
  std::map<std::pair<int, int>, std::string> dct_[2];
  std::map<int, std::string> cbp_, motion_, increment_;

  bool mpeg2_, interlaced_;
  int mb_width_, mb_height_, coded_w_, coded_h_;
  int aspect_;
  int intra_w_[64], non_intra_w_[64];  // natural order

  // The picture being written.
  int type_ = 0, structure_ = kFrame;
  bool second_field_ = false;
  // First index is the direction, 0 forward and 1 backward; second is the component, 0 horizontal
  // and 1 vertical.
  int f_code_[2][2] = {};
  bool full_pel_[2] = {};
  int dc_precision_ = 0;
  bool fpfd_ = true, concealment_ = false, q_scale_type_ = false, intra_vlc_ = false;
  bool alternate_ = false, top_field_first_ = false;
  int mb_rows_ = 0;

  // Slice state as the decoder keeps it.
  int pmv_[2][2][2] = {};
  // Predictors for luma and the two chroma components, in units of the picture's DC precision.
  int dc_pred_[3] = {};
  int quant_code_ = 1;
  bool last_intra_ = false;
  // Directions of the last macroblock, which a skipped B macroblock repeats.
  int last_flags_ = 0;
};

bool Generator::Inside(const Block &b, int mvx, int mvy) const {
  // mv is in half samples. The shift rounds down, and an odd vector needs one sample more for
  // interpolation. At position 16 with size 16 and extent 48, mv 32 ends at 48 and fits, while 33
  // ends at 49 and does not.
  auto fits = [](int pos, int mv, int size, int extent) {
    const int at = pos + (mv >> 1);
    return at >= 0 && at + size + (mv & 1) <= extent;
  };
  if (!fits(b.x, mvx, b.w, b.grid_w) || !fits(b.y, mvy, b.h, b.grid_h)) return false;
  // Chroma has half the size in both directions, and its vector is the luma vector halved towards
  // zero, so -3 becomes -1.
  return fits(b.x / 2, mvx / 2, b.w / 2, b.grid_w / 2) && fits(b.y / 2, mvy / 2, b.h / 2, b.grid_h / 2);
}

// A vector for direction s in coded units: within the f_code range, and
// with its prediction inside the grid unless outside vectors are allowed.
bool Generator::ChooseVector(const Block &b, int s, int out[2]) {
  const int unit = !mpeg2_ && full_pel_[s] ? 2 : 1;
  int lo[2], hi[2];
  const int pos[2] = {b.x, b.y}, size[2] = {b.w, b.h}, extent[2] = {b.grid_w, b.grid_h};
  for (int t = 0; t < 2; ++t) {
    const int f = 1 << (f_code_[s][t] - 1);
    // An f_code of 1 allows -16 to 15, one of 3 allows -64 to 63.
    lo[t] = -16 * f;
    hi[t] = 16 * f - 1;
    if (!o_.vectors_outside) {
      // Narrows the range to the grid before drawing, so that few draws are wasted. A block of 16
      // at position 16 in an extent of 48 may move from -32 to 32 half samples, or from -16 to 16
      // whole ones.
      lo[t] = std::max(lo[t], -2 * pos[t] / unit);
      hi[t] = std::min(hi[t], 2 * (extent[t] - size[t] - pos[t]) / unit);
    }
    if (lo[t] > hi[t]) return false;
  }
  for (int tries = 0; tries < 20; ++tries) {
    for (int t = 0; t < 2; ++t) {
      // Mostly short vectors, sometimes anything in reach.
      const int near_lo = std::max(lo[t], -6), near_hi = std::min(hi[t], 6);
      out[t] = Chance(60) && near_lo <= near_hi ? Rand(near_lo, near_hi) : Rand(lo[t], hi[t]);
    }
    // The ranges above cover luma only; Inside tests the pair again, with chroma. After 20
    // failures the caller gets false and must plan something else.
    if (o_.vectors_outside || Inside(b, out[0] * unit, out[1] * unit)) return true;
  }
  return false;
}

void Generator::Matrix(int natural[64]) {
  // Zig-zag order; the first intra value is 8 like every encoder's. Up to
  // 190, a level of 1 stays below 2048 at every quantiser scale.
  const bool gentle = Chance(70);
  for (int k = 0; k < 64; ++k) {
    // With 190 and a scale of 112, the largest in the standard's non-linear table, a non-intra
    // level of 1 gives (3 * 190 * 112) >> 5 = 1995.
    const int top = o_.extreme_coefficients ? 255 : 190;
    // The pointer comparison tells which matrix is being loaded; only the intra one has its first
    // value fixed.
    const int v = k == 0 && natural == intra_w_ ? 8 : gentle ? Rand(8, 40) : Rand(1, top);
    // Values are sent in zig-zag order but stored in natural order, which is how Dequantised looks
    // them up.
    natural[mpegvlc::kScan[0][k]] = v;
    Put(static_cast<uint32_t>(v), 8);
  }
  ++st_.loaded_matrices;
}

void Generator::SequenceHeader() {
  w_.StartCode(0xB3);
  Put(static_cast<uint32_t>(o_.width) & 0xFFF, 12);
  Put(static_cast<uint32_t>(o_.height) & 0xFFF, 12);
  Put(static_cast<uint32_t>(aspect_), 4);  // the same in every repeated header
  Put(3, 4);                               // 25 frames per second
  Put(0x3FFFF, 18);
  PutBit(1);
  Put(112, 10);
  PutBit(0);
  // A sequence header brings back the default matrices in the decoder unless it carries new ones.
  // Without the same reset here, Dequantised would go on using matrices from an earlier header or
  // extension.
  for (int i = 0; i < 64; ++i) {
    intra_w_[i] = DefaultIntraMatrix[i];
    non_intra_w_[i] = 16;
  }
  const bool intra = Chance(40), non_intra = Chance(40);
  PutBit(intra);
  if (intra) Matrix(intra_w_);
  PutBit(non_intra);
  if (non_intra) Matrix(non_intra_w_);
  // An MPEG-1 sequence has no extension; the presence of the one below is what makes the stream
  // MPEG-2.
  if (!mpeg2_) return;
  w_.StartCode(0xB5);
  Put(1, 4);
  Put(0x48, 8);
  PutBit(!interlaced_);
  Put(1, 2);  // 4:2:0
  // The sequence header holds the low 12 bits of each size, the extension the two bits above them.
  Put(static_cast<uint32_t>(o_.width) >> 12, 2);
  Put(static_cast<uint32_t>(o_.height) >> 12, 2);
  Put(0, 12);
  PutBit(1);
  Put(0, 8);
  PutBit(0);  // low_delay
  Put(0, 2);
  Put(0, 5);
  if (Chance(50)) {  // sequence display extension
    w_.StartCode(0xB5);
    Put(2, 4);
    Put(static_cast<uint32_t>(Rand(0, 5)), 3);
    const bool colour = Chance(50);
    PutBit(colour);
    if (colour) Put(0x010101, 24);
    Put(static_cast<uint32_t>(o_.width), 14);
    PutBit(1);
    Put(static_cast<uint32_t>(o_.height), 14);
  }
}

void Generator::Gop(bool closed) {
  w_.StartCode(0xB8);
  // A time code of zero: the only set bit is the marker between minutes and seconds.
  Put(1 << 12, 25);
  PutBit(closed);
  PutBit(0);
  if (Chance(30)) {  // caption user data
    w_.StartCode(0xB2);
    const int count = Rand(0, 5);
    // The low bits of the last byte give the number of three-byte groups that follow, so count
    // must agree with the loop below.
    w_.Bytes({0x43, 0x43, 0x01, 0xF8, static_cast<uint8_t>(0x80 | count)});
    for (int i = 0; i < count; ++i) w_.Bytes({0xFF, 0x80, 0x80});
  }
}

// Code 10 means 10 in MPEG-1 and 20 on the linear MPEG-2 scale.
int Generator::QuantiserScale(int code) const {
  if (!mpeg2_) return code;
  return q_scale_type_ ? mpegvlc::kNonLinearQuant[code] : 2 * code;
}

// Gives the magnitude a decoder would reconstruct, without the sign. It uses the current quantiser
// code, so a macroblock's new code must be stored before its blocks are written. Non-intra level 1
// with weight 16 and scale 20 gives (3 * 16 * 20) >> 5 = 30 in MPEG-2.
int Generator::Dequantised(bool intra, int position, int level) const {
  const int w = intra ? intra_w_[position] : non_intra_w_[position];
  const int qs = QuantiserScale(quant_code_);
  const int m = std::abs(level);
  int v;
  if (mpeg2_) {
    v = intra ? (m * w * qs) >> 4 : ((2 * m + 1) * w * qs) >> 5;
  } else {
    v = intra ? (m * w * qs) >> 3 : ((2 * m + 1) * w * qs) >> 4;
    // MPEG-1 makes every nonzero value odd by moving even ones towards zero: 30 becomes 29 and 29
    // stays. Zero is left out because the expression would turn it into -1.
    if (v) v = (v - 1) | 1;
  }
  return v;
}

void Generator::WriteMotion(int delta, int r_size) {
  // Differences are taken modulo 32 * f, as the decoder wraps its sum back into range. With f 1,
  // value 15 and prediction -10, the difference 25 is sent as -7; the decoder gets -17 and wraps
  // it to 15.
  const int f = 1 << r_size;
  while (delta < -16 * f) delta += 32 * f;
  while (delta > 16 * f - 1) delta -= 32 * f;
  if (delta == 0) {
    PutCode(motion_[0]);
    return;
  }
  // The magnitude less one splits into a code for the high part and r_size low bits. For -7 with
  // r_size 1, a is 6: motion code 4, the sign bit, then a residual of 0.
  const int a = std::abs(delta) - 1;
  PutCode(motion_[(a >> r_size) + 1]);
  PutBit(delta < 0);
  if (r_size) Put(static_cast<uint32_t>(a & (f - 1)), r_size);
}

void Generator::WriteVectors(const Vectors &v, int s) {
  for (int r = 0; r < v.count; ++r) {
    if (v.write_select) PutBit(v.select[r] != 0);
    for (int t = 0; t < 2; ++t) {
      // A field vector of a frame picture predicts from half the vertical
      // predictor and leaves it doubled.
      const bool halve = v.field_format && t == 1 && structure_ == kFrame;
      // For example, a stored predictor of 10 predicts 5; a field vector of 7 is then sent as 2
      // and stored as 14.
      const int prediction = halve ? pmv_[r][s][1] >> 1 : pmv_[r][s][t];
      WriteMotion(v.value[r][t] - prediction, f_code_[s][t] - 1);
      // The dual-prime correction follows its own component's difference: 0 is "0", +1 is "10" and
      // -1 is "11".
      if (v.dual) {
        if (v.dmv[t] == 0) {
          PutBit(0);
        } else {
          PutBit(1);
          PutBit(v.dmv[t] < 0);
        }
      }
      pmv_[r][s][t] = halve ? 2 * v.value[r][t] : v.value[r][t];
    }
  }
  // A single vector sets both predictors, so a later macroblock with two vectors predicts its
  // second from this one too.
  if (v.count == 1) {
    pmv_[1][s][0] = pmv_[0][s][0];
    pmv_[1][s][1] = pmv_[0][s][1];
  }
}

void Generator::WriteCoefficient(int table, int run, int level, bool first_non_intra) {
  const int m = std::abs(level);
  // Now and then an escape is forced even where a shorter code exists, so that common values reach
  // the decoder's escape path as well.
  const bool escape = Chance(4);
  // A coded block cannot begin with its end, so the first non-intra coefficient may use the
  // one-bit form of run 0, level 1. Later in the block the same bits would collide with the end
  // code "10".
  if (first_non_intra && run == 0 && m == 1 && !escape) {
    PutBit(1);
    PutBit(level < 0);
    return;
  }
  // The table holds magnitudes only; the sign follows the code as one bit.
  const auto it = dct_[table].find({run, m});
  if (it != dct_[table].end() && !escape) {
    PutCode(it->second);
    PutBit(level < 0);
    return;
  }
  ++st_.coefficient_escapes;
  Put(1, 6);
  Put(static_cast<uint32_t>(run), 6);
  const uint32_t bits = static_cast<uint32_t>(level);  // two's complement
  if (mpeg2_) {
    Put(bits & 0xFFF, 12);
  } else if (m < 128) {
    Put(bits & 0xFF, 8);
  } else {
    // MPEG-1 levels of 128 and more take a second byte, with the first giving the sign: 200 is
    // sent as 0x00 0xC8 and -200 as 0x80 0x38.
    Put(level > 0 ? 0 : 0x80, 8);
    Put(bits & 0xFF, 8);
  }
}

// One block: intra DC and AC, or the coefficients of a coded non-intra block.
void Generator::WriteBlock(bool intra, int comp) {
  const int table = intra && intra_vlc_ ? 1 : 0;
  int used = 0;  // dequantised magnitude so far
  // The position of the last coefficient written. Intra DC occupies position 0; a non-intra block
  // starts one before it, so that a run of 0 lands on position 0.
  int index = intra ? 0 : -1;
  if (intra) {
    const int bits = 8 + dc_precision_;
    const int top = (1 << bits) - 1;
    const int pred = dc_pred_[comp];
    const int near = 1 << (4 + dc_precision_);
    // Mostly near the predictor for small differences, sometimes anywhere in range to reach the
    // long size codes.
    const int dc = Chance(80) ? std::clamp(pred + Rand(-near, near), 0, top) : Rand(0, top);
    const int diff = dc - pred;
    dc_pred_[comp] = dc;
    int size = 0;
    while ((std::abs(diff) >> size) != 0) ++size;
    PutCode(comp == 0 ? kDcLuma[size] : kDcChroma[size]);
    // Negative differences are sent offset by 2^size - 1: -5 has size 3 and is written as -5 + 8 -
    // 1 = 2, bits 010.
    if (size) Put(static_cast<uint32_t>(diff > 0 ? diff : diff + (1 << size) - 1), size);
    // The DC counts towards the budget by its distance from mid-grey, which is 1024 after scaling:
    // 128 at 8 bits costs nothing.
    used = std::abs(dc * (8 >> dc_precision_) - 1024);
  }
  const bool wild = o_.extreme_coefficients && Chance(30);
  const int count = wild ? Rand(0, 40) : Chance(30) ? 0 : Rand(1, 6);
  const int max_level = mpeg2_ ? 2047 : 255;
  const uint8_t *scan = mpegvlc::kScan[mpeg2_ && alternate_ ? 1 : 0];
  int written = 0;
  // A non-intra block goes on past a count of 0 until it holds one coefficient, since its pattern
  // bit promises one.
  for (int k = 0; k < count || (!intra && written == 0); ++k) {
    // From index 60 the longest run is 2, which lands on position 63; at index 63 room is -1 and
    // the block is full.
    const int room = 63 - index - 1;  // longest run that still fits
    if (room < 0) break;
    int run = Chance(75) ? Rand(0, std::min(room, 3)) : Rand(0, room);
    int level = Chance(85) ? Rand(1, 3) : Chance(70) ? Rand(4, 40) : Rand(41, max_level);
    if (Chance(50)) level = -level;
    const int at = index + run + 1;
    // No coefficient needs saturation: the reference decoder leaves values
    // beyond 2047 as they are.
    const int cost = Dequantised(intra, scan[at], level);
    if (!o_.extreme_coefficients && (used + cost > kCoefficientBudget || cost > 2047)) {
      if (written > 0 || intra) break;
      // With matrices limited to 190, this smallest level costs at most 1995, so it stays within
      // the budget of 2000.
      level = level < 0 ? -1 : 1;  // a coded block needs one coefficient
    }
    // Computed again because the level may just have been replaced.
    used += Dequantised(intra, scan[at], level);
    WriteCoefficient(table, run, level, !intra && written == 0);
    index = at;
    ++written;
  }
  // The end code belongs to the coefficient table in use; the intra table has its own.
  PutCode(table == 1 ? "0110" : "10");  // end of block
}

void Generator::Increment(int increment) {
  // Stuffing exists only in MPEG-1, where the decoder must drop it without counting it.
  if (!mpeg2_ && Chance(10)) {
    PutCode(increment_[mpegvlc::kMbIncrementStuffing]);
    ++st_.stuffing;
  }
  // Each escape stands for 33: an increment of 70 is two escapes and the code for 4, while 33
  // itself needs none.
  for (; increment > 33; increment -= 33) {
    PutCode(increment_[mpegvlc::kMbIncrementEscape]);
    ++st_.increment_escapes;
  }
  PutCode(increment_[increment]);
}

// A skipped macroblock of a B picture repeats the previous one's directions
// with the vector predictors, as a frame prediction (frame pictures) or from
// the field of the same parity (field pictures).
bool Generator::SkipAllowed(int mbx, int mby) {
  if (type_ == kTypeI) return false;
  // A P skip has a zero vector and always fits. With outside vectors allowed, a B skip needs only
  // a previous macroblock that was not intra, as there is no direction to repeat after an intra
  // one.
  if (type_ == kTypeP || o_.vectors_outside) return type_ == kTypeP || !last_intra_;
  if (last_intra_) return false;
  const bool field = structure_ != kFrame;
  const Block b{coded_w_, field ? coded_h_ / 2 : coded_h_, mbx * 16, mby * 16, 16, 16};
  for (int s = 0; s < 2; ++s) {
    if (!(last_flags_ & (s == 0 ? kForward : kBackward))) continue;
    // The reference decoder takes a full_pel vector of a skipped
    // macroblock for half samples: none of those.
    if (!mpeg2_ && full_pel_[s]) return false;
    // The vectors fitted at the previous macroblock, but this one lies further on and the same
    // vectors may now leave the grid.
    if (!Inside(b, HalfSample(pmv_[0][s][0], s), HalfSample(pmv_[0][s][1], s))) return false;
  }
  return true;
}

void Generator::Skip() {
  // Any macroblock that is not intra puts the DC predictors back to mid-grey: 128 at precision 0,
  // 1024 at precision 3.
  dc_pred_[0] = dc_pred_[1] = dc_pred_[2] = 1 << (7 + dc_precision_);
  // Only a P skip clears the vector predictors; a B skip uses them and leaves them in place for
  // the next macroblock.
  if (type_ == kTypeP) {
    std::fill(&pmv_[0][0][0], &pmv_[0][0][0] + 8, 0);
    last_flags_ = kForward;
  }
  ++st_.skipped_macroblocks[type_];
}

// Fills v for one direction, or returns false when no fitting vector was found; v may then be half
// filled and Plan has to start over.
bool Generator::PlanVectors(Vectors *v, int s, int motion_type, int mbx, int mby) {
  const int x = mbx * 16;
  const bool field_picture = structure_ != kFrame;
  const int fw = coded_w_, fh = coded_h_ / 2;  // field grid
  v->count = 1;
  if (!field_picture) {
    if (motion_type == kMotionFrame) {
      return ChooseVector(Block{coded_w_, coded_h_, x, mby * 16, 16, 16}, s, v->value[0]);
    }
    v->field_format = true;
    // A frame macroblock has 8 lines in each field, so its field position is mby * 8 and not mby *
    // 16.
    const Block b{fw, fh, x, mby * 8, 16, 8};
    if (motion_type == kMotionField) {
      v->count = 2;
      v->write_select = true;
      for (int r = 0; r < 2; ++r) {
        v->select[r] = Rand(0, 1);
        if (!ChooseVector(b, s, v->value[r])) return false;
      }
      return true;
    }
    // Dual prime: each field of the macroblock from both fields of the
    // reference, the opposite one with the derived vector.
    v->dual = true;
    for (int tries = 0; tries < 10; ++tries) {
      if (!ChooseVector(b, s, v->value[0])) return false;
      v->dmv[0] = Rand(-1, 1);
      v->dmv[1] = Rand(-1, 1);
      bool ok = true;
      for (int p = 0; p < 2 && ok; ++p) {
        // The opposite field is one field period away for the field shown first and three for the
        // other, so the vector is scaled by 1 or 3 before halving.
        const int m = (p == 0) == top_field_first_ ? 1 : 3;
        // Makes up for the vertical offset between the lines of the two fields.
        const int e = p == 0 ? -1 : 1;
        int d[2];
        for (int t = 0; t < 2; ++t) {
          const int scaled = v->value[0][t] * m;
          // Halves with rounding away from zero: 5 gives 3 and -5 gives -3. The derived vector
          // must pass Inside as well, since it can leave the grid where the coded one does not.
          d[t] = ((scaled + (scaled > 0)) >> 1) + v->dmv[t] + (t == 1 ? e : 0);
        }
        ok = o_.vectors_outside || Inside(b, d[0], d[1]);
      }
      if (ok) return true;
    }
    return false;
  }
  v->field_format = true;
  if (motion_type == kMotionField || motion_type == kMotion16x8) {
    // Type 2 means 16x8 here, although it has the same value as frame prediction in frame
    // pictures. Each part covers 8 field lines and has its own vector and field selection.
    const int parts = motion_type == kMotion16x8 ? 2 : 1;
    v->count = parts;
    v->write_select = true;
    for (int r = 0; r < parts; ++r) {
      v->select[r] = Rand(0, 1);
      const Block b{fw, fh, x, mby * 16 + 8 * r, 16, 16 / parts};
      if (!ChooseVector(b, s, v->value[r])) return false;
    }
    return true;
  }
  v->dual = true;
  const Block b{fw, fh, x, mby * 16, 16, 16};
  for (int tries = 0; tries < 10; ++tries) {
    if (!ChooseVector(b, s, v->value[0])) return false;
    v->dmv[0] = Rand(-1, 1);
    v->dmv[1] = Rand(-1, 1);
    // A field picture has a single opposite-parity field to derive for, one field period away, so
    // the vector is only halved and shifted.
    const int e = structure_ == kTop ? -1 : 1;
    int d[2];
    for (int t = 0; t < 2; ++t) {
      const int mv = v->value[0][t];
      d[t] = ((mv + (mv > 0)) >> 1) + v->dmv[t] + (t == 1 ? e : 0);
    }
    if (o_.vectors_outside || Inside(b, d[0], d[1])) return true;
  }
  return false;
}

// Intra macroblocks of a picture with concealment vectors carry a forward
// vector (frame or field by the picture structure) that only the
// predictors take up.
void Generator::PlanConcealment(MacroblockPlan *m) {
  if (!concealment_) return;
  const bool field_picture = structure_ != kFrame;
  m->concealment = true;
  Vectors &v = m->v[0];
  v.count = 1;
  v.field_format = field_picture;
  v.write_select = field_picture;
  v.select[0] = Rand(0, 1);
  for (int t = 0; t < 2; ++t) {
    const int f = 1 << (f_code_[0][t] - 1);
    // Drawn from the full f_code range without a grid check, because no prediction is made from
    // it.
    v.value[0][t] = Rand(-16 * f, 16 * f - 1);
  }
}

bool Generator::Plan(MacroblockPlan *m, int mbx, int mby) {
  *m = MacroblockPlan();
  const bool field_picture = structure_ != kFrame;
  if (type_ == kTypeI) {
    m->type = kTypesI[Chance(80) ? 0 : 1];
  } else if (type_ == kTypeP) {
    // One weight for each entry of kTypesP, in the same order.
    static const int kWeights[] = {35, 10, 15, 8, 12, 10, 10};
    m->type = kTypesP[std::discrete_distribution<int>(std::begin(kWeights), std::end(kWeights))(rng_)];
  } else {
    static const int kWeights[] = {12, 20, 8, 12, 8, 12, 5, 8, 6, 6, 3};
    m->type = kTypesB[std::discrete_distribution<int>(std::begin(kWeights), std::end(kWeights))(rng_)];
  }
  const int flags = m->type.flags;
  const bool intra = flags & kIntra;
  const bool motion = flags & (kForward | kBackward);
  // The type implied when none is written: field prediction in field pictures, frame prediction in
  // frame pictures.
  m->motion_type = field_picture ? kMotionField : kMotionFrame;
  if (motion && mpeg2_ && !(structure_ == kFrame && fpfd_)) {
    m->write_motion_type = true;
    // Dual prime is offered in P pictures of interlaced material only; otherwise the draw stops at
    // type 2.
    const bool dual_ok = type_ == kTypeP && (field_picture || interlaced_);
    m->motion_type = Rand(1, dual_ok ? 3 : 2);
  }
  // The DCT type is sent only where the macroblock has coefficients and the picture header has not
  // already fixed frame DCT.
  if (structure_ == kFrame && mpeg2_ && !fpfd_ && (intra || (flags & kPattern))) {
    m->write_dct_type = true;
    m->field_dct = Chance(50);
  }
  if (flags & kQuant) m->quant_code = Rand(1, 31);
  if (intra) PlanConcealment(m);
  for (int s = 0; s < 2; ++s) {
    if (!(flags & (s == 0 ? kForward : kBackward))) continue;
    if (!PlanVectors(&m->v[s], s, m->motion_type, mbx, mby)) return false;
  }
  // Never 0, since the macroblock type has announced coded blocks.
  if (flags & kPattern) m->cbp = Rand(1, 63);
  return true;
}

// Planning is repeated until all vectors fit. From then on the order of writing is fixed by the
// syntax: type, motion type, DCT type, quantiser, vectors, pattern, blocks.
void Generator::CodedMacroblock(int mbx, int mby) {
  MacroblockPlan m;
  bool planned = false;
  for (int tries = 0; tries < 30 && !planned; ++tries) planned = Plan(&m, mbx, mby);
  if (!planned) {  // intra always fits
    m = MacroblockPlan();
    // The entries picked are intra without a new quantiser code in each of the three tables.
    m.type = type_ == kTypeI ? kTypesI[0] : type_ == kTypeP ? kTypesP[3] : kTypesB[6];
    if (structure_ == kFrame && mpeg2_ && !fpfd_) m.write_dct_type = true;
    PlanConcealment(&m);
  }
  const int flags = m.type.flags;
  const bool intra = flags & kIntra;
  const bool field_picture = structure_ != kFrame;
  PutCode(m.type.code);
  if (m.write_motion_type) Put(static_cast<uint32_t>(m.motion_type), 2);
  if (m.write_dct_type) PutBit(m.field_dct);
  if (flags & kQuant) {
    Put(static_cast<uint32_t>(m.quant_code), 5);
    // Stays in force for the following macroblocks up to the next change or slice header.
    quant_code_ = m.quant_code;
    ++st_.quantiser_changes;
  }
  if (intra) {
    if (m.concealment) {
      WriteVectors(m.v[0], 0);
      PutBit(1);  // marker
      ++st_.concealment_vectors;
    } else {
      // An intra macroblock without concealment vectors resets the predictors; one with them has
      // just updated them.
      std::fill(&pmv_[0][0][0], &pmv_[0][0][0] + 8, 0);
    }
  } else {
    dc_pred_[0] = dc_pred_[1] = dc_pred_[2] = 1 << (7 + dc_precision_);
    if (flags & kForward) WriteVectors(m.v[0], 0);
    if (flags & kBackward) WriteVectors(m.v[1], 1);
    // A P macroblock without a forward flag is predicted with a zero vector, which also clears the
    // predictors.
    if (type_ == kTypeP && !(flags & kForward)) {
      std::fill(&pmv_[0][0][0], &pmv_[0][0][0] + 8, 0);
      ++st_.no_mc_macroblocks;
    }
    if (flags & (kForward | kBackward)) {
      ++st_.motion[field_picture][m.motion_type];
      if ((flags & kForward) && (flags & kBackward)) ++st_.bidirectional;
      const Vectors &f = m.v[0];
      // In a second P field, the opposite parity is the first field of the same frame. For a
      // bottom field that is select 0.
      if (type_ == kTypeP && second_field_ && f.write_select)
        for (int r = 0; r < f.count; ++r)
          if (f.select[r] != (structure_ == kBottom ? 1 : 0)) ++st_.first_field_references;
    }
  }
  if (flags & kPattern) PutCode(cbp_[m.cbp]);
  if (m.field_dct) ++st_.field_dct;
  // Intra macroblocks send all six blocks without a pattern. Bit 32 is the first luma block and
  // bit 1 the last chroma block, so 33 codes blocks 0 and 5.
  const int cbp = intra ? 63 : m.cbp;
  for (int k = 0; k < 6; ++k)
    if (cbp & (32 >> k)) WriteBlock(intra, k < 4 ? 0 : k - 3);
  last_intra_ = intra;
  last_flags_ = type_ == kTypeP && !intra ? kForward : flags;
  ++st_.coded_macroblocks;
}

void Generator::SliceHeader(int row) {
  w_.StartCode(static_cast<uint8_t>(row + 1));
  quant_code_ = Rand(1, 31);
  Put(static_cast<uint32_t>(quant_code_), 5);
  if (Chance(15)) {
    // intra_slice_flag, intra_slice, reserved bits, extra information
    PutBit(1);
    PutBit(Chance(50));
    Put(0, 7);
    for (int n = Rand(0, 2); n > 0; --n) {
      PutBit(1);
      Put(static_cast<uint32_t>(Rand(0, 255)), 8);
    }
  }
  // Ends the optional extra information; it is needed even when there is none.
  PutBit(0);
  // All prediction starts afresh at a slice, so that each can be decoded without the one before
  // it.
  std::fill(&pmv_[0][0][0], &pmv_[0][0][0] + 8, 0);
  dc_pred_[0] = dc_pred_[1] = dc_pred_[2] = 1 << (7 + dc_precision_);
  last_intra_ = false;
  last_flags_ = 0;
}

void Generator::Slices() {
  const int total = mb_width_ * mb_rows_;
  int address = 0;
  while (address < total) {
    // MPEG-2 slices stay in their row; MPEG-1 slices may run on.
    const int row = address / mb_width_;
    const int row_end = (row + 1) * mb_width_;
    int end = mpeg2_ ? (Chance(60) ? row_end : Rand(address + 1, row_end))
                     : std::min(total, address + Rand(1, 2 * mb_width_));
    SliceHeader(row);
    // The first increment counts from the start of the row named by the slice code. With 45
    // macroblocks per row, a slice from address 50 has previous 44 and sends 6.
    int previous = row * mb_width_ - 1;
    for (int a = address; a < end; ++a) {
      const int mbx = a % mb_width_, mby = a / mb_width_;
      // The first and last macroblock of a slice must be coded, so only those between may be
      // skipped.
      const bool inner = a != address && a != end - 1;
      if (inner && Chance(20) && SkipAllowed(mbx, mby)) {
        Skip();
        continue;
      }
      // Skipped macroblocks show up only here: after two of them the increment is 3.
      Increment(a - previous);
      previous = a;
      CodedMacroblock(mbx, mby);
    }
    address = end;
  }
}

// Sets all picture state before Slices runs, because planning, prediction and block writing read
// it from the members.
void Generator::CodePicture(int type, int structure, bool second_field, int temporal_reference) {
  type_ = type;
  structure_ = structure;
  second_field_ = second_field;
  ++st_.pictures[type];
  if (structure != kFrame) ++st_.field_pictures;
  w_.StartCode(0x00);
  Put(static_cast<uint32_t>(temporal_reference), 10);
  Put(static_cast<uint32_t>(type), 3);
  Put(0xFFFF, 16);
  for (int s = 0; s < 2; ++s)
    for (int t = 0; t < 2; ++t) f_code_[s][t] = mpeg2_ ? Rand(1, 9) : 1;
  full_pel_[0] = full_pel_[1] = false;
  if (!mpeg2_) {
    for (int s = 0; s < 2; ++s) {
      // MPEG-1 has one f_code per direction for both components, in a 3-bit field, hence at most
      // 7.
      f_code_[s][0] = f_code_[s][1] = Rand(1, 7);
      full_pel_[s] = Chance(30);
    }
    if (full_pel_[0] || full_pel_[1]) ++st_.full_pel_pictures;
  }
  if (type == kTypeP || type == kTypeB) {
    PutBit(full_pel_[0]);
    // In MPEG-2 this old field is fixed at 7 and the real f_codes follow in the coding extension.
    Put(mpeg2_ ? 7 : static_cast<uint32_t>(f_code_[0][0]), 3);
  }
  if (type == kTypeB) {
    PutBit(full_pel_[1]);
    Put(mpeg2_ ? 7 : static_cast<uint32_t>(f_code_[1][0]), 3);
  }
  PutBit(0);  // extra_bit_picture
  dc_precision_ = 0;
  fpfd_ = true;
  // MPEG-1 pictures keep these defaults, as the syntax has no place to say otherwise.
  concealment_ = q_scale_type_ = intra_vlc_ = alternate_ = top_field_first_ = false;
  if (mpeg2_) {
    dc_precision_ = Rand(0, 3);
    // Frame-only prediction and DCT is required in a progressive sequence and not allowed in field
    // pictures.
    fpfd_ = structure == kFrame && (!interlaced_ || Chance(30));
    concealment_ = Chance(25);
    q_scale_type_ = Chance(50);
    intra_vlc_ = Chance(50);
    alternate_ = Chance(50);
    top_field_first_ = interlaced_ && structure == kFrame && Chance(50);
    const bool progressive_frame = !interlaced_ || (fpfd_ && Chance(50));
    w_.StartCode(0xB5);
    Put(8, 4);
    const bool forward = type != kTypeI || concealment_;
    for (int s = 0; s < 2; ++s)
      for (int t = 0; t < 2; ++t)
        Put(static_cast<uint32_t>((s == 0 ? forward : type == kTypeB) ? f_code_[s][t] : 15), 4);
    Put(static_cast<uint32_t>(dc_precision_), 2);
    Put(static_cast<uint32_t>(structure), 2);
    PutBit(top_field_first_);
    PutBit(fpfd_);
    PutBit(concealment_);
    PutBit(q_scale_type_);
    PutBit(intra_vlc_);
    PutBit(alternate_);
    PutBit(0);  // repeat_first_field
    PutBit(1);  // chroma_420_type
    PutBit(progressive_frame);
    PutBit(0);         // composite_display_flag
    if (Chance(10)) {  // quant matrix extension
      // Matrices loaded here also hold for later pictures, until another load or a sequence header
      // replaces them.
      w_.StartCode(0xB5);
      Put(3, 4);
      const bool intra = Chance(50), non_intra = Chance(50);
      PutBit(intra);
      if (intra) Matrix(intra_w_);
      PutBit(non_intra);
      if (non_intra) Matrix(non_intra_w_);
      PutBit(0);
      PutBit(0);
    }
    ++st_.dc_precision[dc_precision_];
    if (intra_vlc_) ++st_.intra_vlc_pictures;
    if (alternate_) ++st_.alternate_scan_pictures;
    if (q_scale_type_) ++st_.non_linear_pictures;
  }
  mb_rows_ = structure == kFrame ? mb_height_ : mb_height_ / 2;
  Slices();
}

void Generator::CodeFrame(int type, int temporal_reference, bool first_frame) {
  // With a progressive sequence the share is not even drawn, and every frame is a frame picture.
  if (!interlaced_ || !Chance(o_.field_percent)) {
    CodePicture(type, kFrame, false, temporal_reference);
    return;
  }
  const int first = Chance(50) ? kTop : kBottom;
  if (first == kBottom) ++st_.bottom_first_pairs;
  // An I frame's second field may be a P field predicting from the first
  // one, once there is an earlier reference frame for the other parity.
  const int second_type = type == kTypeI && !first_frame && Chance(50) ? kTypeP : type;
  if (type == kTypeI && second_type == kTypeP) ++st_.ip_field_pairs;
  CodePicture(type, first, false, temporal_reference);
  // The second field has the other parity and the same temporal reference, as both belong to one
  // frame.
  CodePicture(second_type, first == kTop ? kBottom : kTop, true, temporal_reference);
}

// Codes in stream order: a reference frame first, then the B frames shown before it. With gop 12
// and b_frames 2 the display order I B B P is sent as I P B B.
std::vector<uint8_t> Generator::Run() {
  // Display order: I every gop frames, P after every b_frames B frames; the
  // last frames are references so that every B frame has both.
  const int n = o_.frames;
  std::vector<int> types(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k)
    types[k] = k % o_.gop == 0 ? kTypeI : (k % o_.gop) % (o_.b_frames + 1) == 0 ? kTypeP : kTypeB;
  // Frame 0 is always I, so the loop stops there at the latest, and no B frame is left pending at
  // the end.
  for (int k = n - 1; k >= 0 && types[k] == kTypeB; --k) types[k] = kTypeP;

  std::vector<int> pending;  // B frames waiting for their backward reference
  int gop_start = 0;
  bool first = true;
  for (int k = 0; k < n; ++k) {
    if (types[k] == kTypeB) {
      pending.push_back(k);
      continue;
    }
    if (types[k] == kTypeI) {
      if (first || Chance(50)) SequenceHeader();
      gop_start = pending.empty() ? k : pending.front();
      // Only the first group is closed; leading B frames of later groups also predict from the
      // group before.
      Gop(first);
    }
    CodeFrame(types[k], k - gop_start, first);
    first = false;
    for (int b : pending) CodeFrame(kTypeB, b - gop_start, false);
    pending.clear();
  }
  w_.StartCode(0xB7);
  return w_.Data();
}

}  // namespace

std::vector<uint8_t> GenerateStream(const GeneratorOptions &options, GeneratorStats *stats) {
  GeneratorStats own;
  // Without a statistics object the counts go to a local one, declared first so that it outlives
  // the generator's reference to it.
  Generator g(options, stats ? stats : &own);
  return g.Run();
}

}  // namespace testtools
