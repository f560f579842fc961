// Layer I and Layer II subband objects: single channel, stereo and the
// joint-stereo (intensity) subbands that share one sample stream.
#include "mpeg_audio_subbands.h"

#include <emmintrin.h>

#include <cmath>

#include "audio_bitreader.h"
#include "audio_cpu.h"
#include "mpeg_audio_granules.h"
#include "synthesis_filter.h"

namespace {

// Every frame makes and deletes up to 32 subband objects: the default
// allocator hands out blocks of one size and keeps those of deleted objects
// for the next frame of the same thread.
constexpr size_t kPoolBlock = 512;  // at least the largest subband class
struct SubbandPool {
  void *blocks[64];
  int count = 0;
  bool open = true;  // false once the thread's pool is gone
  ~SubbandPool() {
    open = false;
    while (count) ::operator delete(blocks[--count]);
  }
};
thread_local SubbandPool tPool;

void *DefaultAllocator(size_t size) {
  if (size > kPoolBlock) return ::operator new(size, std::nothrow);
  if (tPool.count) return tPool.blocks[--tPool.count];  // none once the pool is gone
  return ::operator new(kPoolBlock, std::nothrow);
}

}  // namespace

void *(*MpegSubbandAllocator)(size_t size) = DefaultAllocator;

void MpegSubbandRelease(void *p, size_t size) noexcept {
  if (p && size <= kPoolBlock && MpegSubbandAllocator == DefaultAllocator && tPool.open && tPool.count < 64) {
    tPool.blocks[tPool.count++] = p;
    return;
  }
  ::operator delete(p);
}

namespace {

// Scale factors and samples are read straight from the shared reader's
// window: the same position, bounds and bit count as GetBitsCrc, without
// feeding the CRC register (the check word covers only the header and the
// allocation side information). n is 1..16.
// ReadWide takes up to 57 bits at once (three codes of a granule).
inline ULONGLONG ReadWide(int n) {
  AudioBitReaderState &r = AudioBitReader;
  ULONGLONG w = AudioLoadWindow(r.read, r.end);
  ULONGLONG value = (w << r.bitOffset) >> (64 - n);
  unsigned pos = r.bitOffset + static_cast<unsigned>(n);
  r.read += pos >> 3;
  r.bitOffset = static_cast<BYTE>(pos & 7);
  r.frameBits += static_cast<DWORD>(n);
  return value;
}
inline DWORD ReadBits(int n) { return static_cast<DWORD>(ReadWide(n)); }

// The same reads on a copy of the reader's position, for a run of reads:
// the copy stays in registers and goes back into the reader at the end.
// ReadChecked reads as GetBitsCrc does, the bits for the CRC register
// gathered and fed to it in order, at the latest by Put.
struct SubbandCursor {
  const BYTE *read, *end;
  unsigned bitOffset;
  DWORD frameBits;
  ULONGLONG crcBits = 0;  // bits not yet fed to the CRC register, the last in the low bits
  int crcCount = 0;
  explicit SubbandCursor(const AudioBitReaderState &r)
      : read(r.read), end(r.end), bitOffset(r.bitOffset), frameBits(r.frameBits) {}
  void Put(AudioBitReaderState &r) {
    r.read = read;
    r.bitOffset = static_cast<BYTE>(bitOffset);
    r.frameBits = frameBits;
    if (crcCount) UpdateCrc16(static_cast<DWORD>(crcBits), crcCount);
    crcCount = 0;
  }
  // n is 1..16.
  DWORD ReadChecked(int n) {
    DWORD value = static_cast<DWORD>(Read(n));
    crcBits = crcBits << n | value;
    crcCount += n;
    if (crcCount >= 32) {
      crcCount -= 32;
      UpdateCrc16(static_cast<DWORD>(crcBits >> crcCount), 32);
      crcBits &= (1ull << crcCount) - 1;
    }
    return value;
  }
  ULONGLONG Read(int n) {
    ULONGLONG w = AudioLoadWindow(read, end);
    ULONGLONG value = (w << bitOffset) >> (64 - n);
    unsigned pos = bitOffset + static_cast<unsigned>(n);
    read += pos >> 3;
    bitOffset = pos & 7;
    frameBits += static_cast<DWORD>(n);
    return value;
  }
};

// A sample not above the floor counts as 0.
inline double Floored(double x) { return std::fabs(x) > kMpegSampleFloor ? x : 0.0; }

// The same for two samples at once.
inline __m128d Floored(__m128d x) {
  const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), x);
  return _mm_and_pd(x, _mm_cmpgt_pd(magnitude, _mm_set1_pd(kMpegSampleFloor)));
}

// The three samples v * mul + add of a granule's codes (the first three
// 32-bit lanes of codes), floored: (x0, x1) in *first, (x2, 0) in *rest.
inline void Requantise(__m128i codes, __m128d m, __m128d a, __m128d *first, __m128d *rest) {
  __m128d lo = _mm_cvtepi32_pd(codes), hi = _mm_cvtepi32_pd(_mm_unpackhi_epi64(codes, codes));
  *first = Floored(_mm_add_pd(_mm_mul_pd(lo, m), a));
  *rest = _mm_move_sd(_mm_setzero_pd(), Floored(_mm_add_pd(_mm_mul_pd(hi, m), a)));
}

// The three values of each grouped codeword v (v mod steps, v / steps mod
// steps, v / steps^2), one per byte, for 3 steps (5-bit codewords), 5 (7
// bits) and 9 (10 bits). Codewords past steps^3 - 1 do not occur in valid
// streams; they split by the same rule.
struct UngroupTable {
  DWORD values[32 + 128 + 1024];
  UngroupTable() {
    DWORD *p = values;
    const DWORD steps[3] = {3, 5, 9}, bits[3] = {5, 7, 10};
    for (int i = 0; i < 3; ++i)
      for (DWORD code = 0; code < 1u << bits[i]; ++code)
        *p++ = code % steps[i] | (code / steps[i] % steps[i]) << 8 | (code / steps[i] / steps[i]) << 16;
  }
};
const UngroupTable kUngroup;

// Where the values of the codewords of a step count start in kUngroup.
inline const DWORD *UngroupValues(int steps) { return kUngroup.values + (steps == 3 ? 0 : steps == 5 ? 32 : 32 + 128); }

}  // namespace

double CSubband::ReadScaleFactor() { return kMpegScaleFactors[ReadBits(6)]; }

inline void CSubband::Store(const double *x, int steps, int channel, int selection, CSynthesisFilter *f0,
                            CSynthesisFilter *f1) const {
  CSynthesisFilter *target = channel == 0 ? (selection != kStoreSecond ? f0 : nullptr)
                                          : (selection == kStoreBoth     ? f1
                                             : selection == kStoreSecond ? f0
                                                                         : nullptr);
  if (target) target->PutSamples(x, steps, subband_);
}

namespace {

// ---- Layer I: 12 samples per subband and channel, one scale factor.

// One channel's allocation of a Layer I subband: sample width allocation + 1
// bits, 0 = no samples.
struct Layer1Channel {
  int allocation = 0;
  double scale = 0.0;

  void ReadAllocation(MpegFrameState *frame) {
    allocation = static_cast<int>(GetBitsCrc(4));
    if (allocation == 15) {
      frame->invalid = 1;
      allocation = 0;
    }
  }
  DWORD Bits() const { return allocation ? 12 * (allocation + 1) : 0; }
  double ReadValue() const {
    const MpegLayer1Quant &q = kMpegLayer1Quant[allocation];
    return ReadBits(allocation + 1) * q.scale + q.offset;
  }
};

template <int Channels>
class CLayer1Subbands final : public CSubband {
 public:
  using CSubband::CSubband;
  void ReadAllocation() override {
    for (Layer1Channel &c : ch_) c.ReadAllocation(frame_);
  }
  void ReadScaleFactors() override {
    for (Layer1Channel &c : ch_)
      if (c.allocation) c.scale = ReadScaleFactor();
  }
  int ReadSamples() override {
    for (int c = 0; c < Channels; ++c) value_[c] = ch_[c].allocation ? ch_[c].ReadValue() : 0.0;
    return ++count_ == 12;
  }
  void StoreSamples(int selection, CSynthesisFilter *f0, CSynthesisFilter *f1) override {
    for (int c = 0; c < Channels; ++c)
      if (ch_[c].allocation) {
        double x = Floored(value_[c] * ch_[c].scale);
        Store(&x, 1, c, selection, f0, f1);
      }
  }
  DWORD SampleBits() const override {
    DWORD bits = 0;
    for (const Layer1Channel &c : ch_) bits += c.Bits();
    return bits;
  }

 private:
  Layer1Channel ch_[Channels];
  double value_[Channels] = {};
  int count_ = 0;
};

using CLayer1Subband = CLayer1Subbands<1>;
using CLayer1StereoSubband = CLayer1Subbands<2>;

// Joint stereo from the bound: one allocation and sample stream, a scale
// factor per channel.
class CLayer1IntensitySubband final : public CSubband {
 public:
  using CSubband::CSubband;
  void ReadAllocation() override { ch_.ReadAllocation(frame_); }
  void ReadScaleFactors() override {
    if (!ch_.allocation) return;
    scale_[0] = ReadScaleFactor();
    scale_[1] = ReadScaleFactor();
  }
  int ReadSamples() override {
    value_ = ch_.allocation ? ch_.ReadValue() : 0.0;
    return ++count_ == 12;
  }
  void StoreSamples(int selection, CSynthesisFilter *f0, CSynthesisFilter *f1) override {
    if (!ch_.allocation) return;
    for (int c = 0; c < 2; ++c) {
      double x = Floored(value_ * scale_[c]);
      Store(&x, 1, c, selection, f0, f1);
    }
  }
  DWORD SampleBits() const override { return ch_.Bits(); }

 private:
  Layer1Channel ch_;
  double scale_[2] = {};
  double value_ = 0.0;
  int count_ = 0;
};

// ---- Layer II: 12 granules of 3 samples; scale factor 1 serves granules
// 1 to 4, 2 granules 5 to 8, 3 granules 9 to 12.

// One channel's allocation and scale factors of a Layer II subband.
struct Layer2Channel {
  const MpegQuantClass *quant = nullptr;  // null: no samples
  // Bits of a granule, of one code when they are not grouped, and the
  // values of the grouped codewords (null when not grouped).
  int granuleBits = 0, codeBits = 0;
  const DWORD *ungroup = nullptr;
  int scfsi = 0;
  // Set by ReadScaleFactors when there are samples (and only then read).
  double scale[3];
  // The requantisation of each part folded with its scale factor: a code v
  // stands for v * factors[part][0] + factors[part][1] (the same value in
  // both lanes of each).
  __m128d factors[3][2];

  void ReadAllocation(const MpegAllocTable &table, int sb, SubbandCursor &c) {
    DWORD a = c.ReadChecked(table.nbal[sb]);
    int q = table.quant[sb][a & 15];
    quant = q < 0 ? nullptr : &kMpegQuantClasses[q];
    if (!quant) return;
    codeBits = quant->bits;
    granuleBits = quant->grouped ? codeBits : 3 * codeBits;
    ungroup = quant->grouped ? UngroupValues(quant->steps) : nullptr;
  }
  // The allocation of another channel (the intensity subbands share one).
  void TakeAllocation(const Layer2Channel &other) {
    quant = other.quant;
    granuleBits = other.granuleBits;
    codeBits = other.codeBits;
    ungroup = other.ungroup;
  }
  DWORD Bits() const { return quant ? 12 * (quant->grouped ? quant->bits : 3 * quant->bits) : 0; }
  void ReadSelection(SubbandCursor &c) {
    if (quant) scfsi = static_cast<int>(c.ReadChecked(2));
  }
  void ReadScaleFactors(SubbandCursor &c) {
    if (!quant) return;
    auto read = [&c] { return kMpegScaleFactors[c.Read(6)]; };
    switch (scfsi) {
      case 0:
        scale[0] = read();
        scale[1] = read();
        scale[2] = read();
        break;
      case 1:
        scale[0] = scale[1] = read();
        scale[2] = read();
        break;
      case 2: scale[0] = scale[1] = scale[2] = read(); break;
      default:
        scale[0] = read();
        scale[1] = scale[2] = read();
        break;
    }
    for (int p = 0; p < 3; ++p) {
      factors[p][0] = _mm_set1_pd(quant->scale * scale[p]);
      factors[p][1] = _mm_set1_pd(quant->offset * scale[p]);
    }
  }
  // One granule scaled by the scale factor of its part (0..2), floored;
  // out[3] becomes 0.
  void ReadGranule(int part, double out[4], SubbandCursor &c) const {
    __m128d first, rest;
    Requantise(ReadCodes(c), factors[part][0], factors[part][1], &first, &rest);
    _mm_store_pd(out, first);
    _mm_store_pd(out + 2, rest);
  }
  // The three codes of a granule in the first three 32-bit lanes: a grouped
  // codeword split into three values, or three codes of up to 16 bits.
  __m128i ReadCodes(SubbandCursor &c) const {
    const ULONGLONG codes = c.Read(granuleBits);
    if (ungroup) {
      const __m128i zero = _mm_setzero_si128();
      __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(ungroup[codes]));
      return _mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero);
    }
    const ULONGLONG mask = (1u << codeBits) - 1;
    __m128i v = _mm_cvtsi32_si128(static_cast<int>(codes >> (2 * codeBits)));
    v = _mm_insert_epi16(v, static_cast<int>((codes >> codeBits) & mask), 2);
    return _mm_insert_epi16(v, static_cast<int>(codes & mask), 4);
  }
};

// One read of a subband object on a cursor over the shared reader.
template <typename T>
void OnCursor(T *object, void (T::*read)(SubbandCursor &)) {
  SubbandCursor c(AudioBitReader);
  (object->*read)(c);
  c.Put(AudioBitReader);
}

// The granule position shared by the Layer II classes.
class Layer2Granules {
 protected:
  // The part whose scale factor serves the granule about to be read.
  int Part() const { return static_cast<unsigned>(granule_) / 4; }
  int NextGranule() { return ++granule_ == 12; }
  int granule_ = 0;
};

template <int Channels>
class CLayer2Subbands final : public CLayer2SubbandBase, private Layer2Granules {
 public:
  using CLayer2SubbandBase::CLayer2SubbandBase;
  void ReadAllocation() override { OnCursor(this, &CLayer2Subbands::ReadAllocationWith); }
  void ReadScaleFactorSelection() override { OnCursor(this, &CLayer2Subbands::ReadScaleFactorSelectionWith); }
  void ReadScaleFactors() override { OnCursor(this, &CLayer2Subbands::ReadScaleFactorsWith); }
  void ReadAllocationWith(SubbandCursor &cursor) {
    for (Layer2Channel &c : ch_) c.ReadAllocation(*frame_->header->allocation, subband_, cursor);
  }
  void ReadScaleFactorSelectionWith(SubbandCursor &cursor) {
    for (Layer2Channel &c : ch_) c.ReadSelection(cursor);
  }
  void ReadScaleFactorsWith(SubbandCursor &cursor) {
    for (Layer2Channel &c : ch_) c.ReadScaleFactors(cursor);
  }
  int ReadSamples() override {
    SubbandCursor c(AudioBitReader);
    int last = ReadSamples(c);
    c.Put(AudioBitReader);
    return last;
  }
  int ReadSamples(SubbandCursor &cursor) {
    for (int c = 0; c < Channels; ++c)
      if (ch_[c].quant) ch_[c].ReadGranule(Part(), values_[c], cursor);
    return NextGranule();
  }
  // The reads of a granule whose samples go straight into the two filters'
  // rows (their GranuleRows): each channel's codes with its factors and row,
  // for the round's kernel to requantise and add. Returns the next free
  // entry.
  MpegGranule *ReadGranules(SubbandCursor &cursor, double (*const *rows)[kSynthesisMaxSteps], MpegGranule *out) {
    const int part = Part();
    for (int c = 0; c < Channels; ++c) {
      const Layer2Channel &ch = ch_[c];
      if (!ch.quant) continue;
      out->codes = ch.ReadCodes(cursor);
      out->factors = reinterpret_cast<const double *>(ch.factors[part]);
      out->row = rows[c][subband_ & 31];
      ++out;
    }
    NextGranule();
    return out;
  }
  void StoreSamples(int selection, CSynthesisFilter *f0, CSynthesisFilter *f1) override {
    if (Channels == 2 && selection == kStoreBoth) {
      for (int c = 0; c < 2; ++c)
        if (ch_[c].quant) (c ? f1 : f0)->PutGranule(_mm_load_pd(values_[c]), _mm_load_pd(values_[c] + 2), subband_);
      return;
    }
    for (int c = 0; c < Channels; ++c)
      if (ch_[c].quant) Store(values_[c], 3, c, selection, f0, f1);
  }
  DWORD SampleBits() const override {
    DWORD bits = 0;
    for (const Layer2Channel &c : ch_) bits += c.Bits();
    return bits;
  }

 private:
  Layer2Channel ch_[Channels];
  alignas(16) double values_[Channels][4];  // the granule read last, scaled and floored (set before use)
};

using CLayer2Subband = CLayer2Subbands<1>;
using CLayer2StereoSubband = CLayer2Subbands<2>;

// Joint stereo from the bound: one allocation and granule stream, scale
// factor selection and scale factors per channel.
class CLayer2IntensitySubband final : public CLayer2SubbandBase, private Layer2Granules {
 public:
  using CLayer2SubbandBase::CLayer2SubbandBase;
  void ReadAllocation() override { OnCursor(this, &CLayer2IntensitySubband::ReadAllocationWith); }
  void ReadScaleFactorSelection() override { OnCursor(this, &CLayer2IntensitySubband::ReadScaleFactorSelectionWith); }
  void ReadScaleFactors() override { OnCursor(this, &CLayer2IntensitySubband::ReadScaleFactorsWith); }
  void ReadAllocationWith(SubbandCursor &cursor) {
    ch_[0].ReadAllocation(*frame_->header->allocation, subband_, cursor);
    ch_[1].TakeAllocation(ch_[0]);
  }
  void ReadScaleFactorSelectionWith(SubbandCursor &cursor) {
    for (Layer2Channel &c : ch_) c.ReadSelection(cursor);
  }
  void ReadScaleFactorsWith(SubbandCursor &cursor) {
    for (Layer2Channel &c : ch_) c.ReadScaleFactors(cursor);
  }
  int ReadSamples() override {
    SubbandCursor c(AudioBitReader);
    int last = ReadSamples(c);
    c.Put(AudioBitReader);
    return last;
  }
  int ReadSamples(SubbandCursor &cursor) {
    if (ch_[0].quant) {
      // One stream of values, scaled for each channel.
      const MpegQuantClass &q = *ch_[0].quant;
      alignas(16) DWORD v[4];
      _mm_store_si128(reinterpret_cast<__m128i *>(v), ch_[0].ReadCodes(cursor));
      for (int i = 0; i < 3; ++i) {
        double unscaled = v[i] * q.scale + q.offset;
        for (int c = 0; c < 2; ++c) values_[c][i] = Floored(unscaled * ch_[c].scale[Part()]);
      }
    }
    return NextGranule();
  }
  void StoreSamples(int selection, CSynthesisFilter *f0, CSynthesisFilter *f1) override {
    if (!ch_[0].quant) return;
    for (int c = 0; c < 2; ++c) Store(values_[c], 3, c, selection, f0, f1);
  }
  DWORD SampleBits() const override { return ch_[0].Bits(); }

 private:
  Layer2Channel ch_[2];
  double values_[2][3];  // set before use
};

}  // namespace

static_assert(sizeof(CLayer2StereoSubband) <= kPoolBlock && sizeof(CLayer2IntensitySubband) <= kPoolBlock &&
                  sizeof(CLayer1StereoSubband) <= kPoolBlock && sizeof(CLayer1IntensitySubband) <= kPoolBlock,
              "every subband object fits a pool block");

namespace {

// The class ids, by layer and kind.
enum : int { kLayer1Single, kLayer1Intensity, kLayer1Stereo, kLayer2Single, kLayer2Intensity, kLayer2Stereo };
constexpr int kClassIds[2][3] = {{kLayer1Single, kLayer1Intensity, kLayer1Stereo},
                                 {kLayer2Single, kLayer2Intensity, kLayer2Stereo}};

// The class's own ReadSamples and StoreSamples, called without dispatch.
template <typename T>
inline void ReadAndStore(CSubband *s, SubbandCursor &c, int selection, CSynthesisFilter *f0, CSynthesisFilter *f1) {
  T *t = static_cast<T *>(s);
  t->T::ReadSamples(c);
  t->T::StoreSamples(selection, f0, f1);
}

}  // namespace

CSubband *CreateMpegSubband(int layer, MpegSubbandKind kind, int sb, MpegFrameState *frame) {
  CSubband *s = nullptr;
  if (layer == 1) {
    switch (kind) {
      case kSubbandSingle: s = new (std::nothrow) CLayer1Subband(sb, frame); break;
      case kSubbandIntensity: s = new (std::nothrow) CLayer1IntensitySubband(sb, frame); break;
      case kSubbandStereo: s = new (std::nothrow) CLayer1StereoSubband(sb, frame); break;
    }
  } else if (layer == 2) {
    switch (kind) {
      case kSubbandSingle: s = new (std::nothrow) CLayer2Subband(sb, frame); break;
      case kSubbandIntensity: s = new (std::nothrow) CLayer2IntensitySubband(sb, frame); break;
      case kSubbandStereo: s = new (std::nothrow) CLayer2StereoSubband(sb, frame); break;
    }
  }
  if (s) s->classId_ = kClassIds[layer - 1][kind];
  return s;
}

namespace {

// One stage of the side information (0 allocations, 1 scale-factor
// selections, 2 scale factors) of every subband: the classes it knows read
// on the cursor, the others through their own operations.
template <int Stage, typename T>
inline void ReadSide(CSubband *s, SubbandCursor &c) {
  T *t = static_cast<T *>(s);
  if (Stage == 0) t->ReadAllocationWith(c);
  if (Stage == 1) t->ReadScaleFactorSelectionWith(c);
  if (Stage == 2) t->ReadScaleFactorsWith(c);
}

template <int Stage>
void ReadSideStage(CSubband *const *subbands, int count, SubbandCursor &c) {
  for (int i = 0; i < count; ++i) {
    CSubband *s = subbands[i];
    switch (s->ClassId()) {
      case kLayer2Stereo: ReadSide<Stage, CLayer2StereoSubband>(s, c); break;
      case kLayer2Intensity: ReadSide<Stage, CLayer2IntensitySubband>(s, c); break;
      case kLayer2Single: ReadSide<Stage, CLayer2Subband>(s, c); break;
      default:
        c.Put(AudioBitReader);
        if (Stage == 0) s->ReadAllocation();
        if (Stage == 1) static_cast<CLayer2SubbandBase *>(s)->ReadScaleFactorSelection();
        if (Stage == 2) s->ReadScaleFactors();
        c = SubbandCursor(AudioBitReader);
        break;
    }
  }
}

}  // namespace

void ReadSideInformation(CSubband *const *subbands, int count, int layer) {
  SubbandCursor c(AudioBitReader);
  ReadSideStage<0>(subbands, count, c);
  if (layer == 2) ReadSideStage<1>(subbands, count, c);
  ReadSideStage<2>(subbands, count, c);
  c.Put(AudioBitReader);
}

MpegSamplePathCount MpegSamplePaths;

namespace {

// ReadSamples and StoreSamples through the object's own (virtual) operations,
// with the cursor's position handed over to the shared reader and back.
inline void ReadAndStoreAnyClass(CSubband *s, SubbandCursor &c, int selection, CSynthesisFilter *f0,
                                 CSynthesisFilter *f1) {
  c.Put(AudioBitReader);
  s->ReadSamples();
  s->StoreSamples(selection, f0, f1);
  c = SubbandCursor(AudioBitReader);
}

// The granules of one round, two per stereo subband.
constexpr int kRoundGranules = 64;

// The sample kernels for one set of flags; the one place their form is
// chosen, as the synthesis chooses its own (AVX2 with the SSE bit and the
// AVX2 flag).
struct GranuleTables {
  MpegGranuleKernels plain, avx2;
  GranuleTables() {
    plain = MpegGranuleKernels{AddGranulesSse2, &MpegSamplePaths.plain};
    avx2 = plain;
    UseAvx2(avx2);
    avx2.rounds = &MpegSamplePaths.avx2;
  }
};

}  // namespace

void AddGranulesSse2(const MpegGranule *granules, int count) {
  for (int i = 0; i < count; ++i) {
    const MpegGranule &g = granules[i];
    __m128d first, rest;
    Requantise(g.codes, _mm_load_pd(g.factors), _mm_load_pd(g.factors + 2), &first, &rest);
    _mm_store_pd(g.row, _mm_add_pd(_mm_load_pd(g.row), first));
    _mm_store_pd(g.row + 2, _mm_add_pd(_mm_load_pd(g.row + 2), rest));
  }
}

namespace {
const GranuleTables kGranuleTables;
}  // namespace

const MpegGranuleKernels &MpegGranuleKernelsFor(DWORD features, DWORD hasAvx2) {
  return (features & CPU_FEATURE_SSE) && hasAvx2 ? kGranuleTables.avx2 : kGranuleTables.plain;
}

void ReadAndStoreSamples(CSubband *const *subbands, int count, int selection, CSynthesisFilter *f0,
                         CSynthesisFilter *f1) {
  // Stereo granules go straight into both filters' rows when they take them.
  double(*rows[2])[kSynthesisMaxSteps] = {nullptr, nullptr};
  bool direct = false;
  if (count && selection == kStoreBoth && subbands[0]->ClassId() == kLayer2Stereo) {
    rows[0] = f0->GranuleRows();
    rows[1] = f1->GranuleRows();
    direct = rows[0] && rows[1];
  }
  SubbandCursor c(AudioBitReader);
  if (direct) {
    // The codes are read in stream order; the requantisation and the adds
    // (each granule to a row of its own) follow in one call of the kernel.
    const MpegGranuleKernels &k = MpegGranuleKernelsFor(ovaudio::CpuFeatureFlags, ovaudio::CpuHasAvx2);
    k.rounds->Hit();
    alignas(16) MpegGranule granules[kRoundGranules];
    MpegGranule *next = granules;
    for (int i = 0; i < count; ++i) {
      CSubband *s = subbands[i];
      switch (s->ClassId()) {
        case kLayer2Stereo: next = static_cast<CLayer2StereoSubband *>(s)->ReadGranules(c, rows, next); break;
        case kLayer2Intensity: ReadAndStore<CLayer2IntensitySubband>(s, c, selection, f0, f1); break;
        case kLayer2Single: ReadAndStore<CLayer2Subband>(s, c, selection, f0, f1); break;
        default: ReadAndStoreAnyClass(s, c, selection, f0, f1); break;
      }
    }
    c.Put(AudioBitReader);
    k.add(granules, static_cast<int>(next - granules));
    return;
  }
  MpegSamplePaths.plain.Hit();
  for (int i = 0; i < count; ++i) {
    CSubband *s = subbands[i];
    switch (s->ClassId()) {
      case kLayer2Stereo: ReadAndStore<CLayer2StereoSubband>(s, c, selection, f0, f1); break;
      case kLayer2Intensity: ReadAndStore<CLayer2IntensitySubband>(s, c, selection, f0, f1); break;
      case kLayer2Single: ReadAndStore<CLayer2Subband>(s, c, selection, f0, f1); break;
      default: ReadAndStoreAnyClass(s, c, selection, f0, f1); break;
    }
  }
  c.Put(AudioBitReader);
}
