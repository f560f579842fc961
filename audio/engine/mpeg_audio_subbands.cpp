// Layer I and Layer II subband objects: single channel, stereo and the
// joint-stereo (intensity) subbands that share one sample stream.
#include "mpeg_audio_subbands.h"

#include <cmath>

#include "audio_bitreader.h"
#include "synthesis_filter.h"

namespace {

void *DefaultAllocator(size_t size) { return ::operator new(size, std::nothrow); }

}  // namespace

void *(*MpegSubbandAllocator)(size_t size) = DefaultAllocator;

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

}  // namespace

double CSubband::ReadScaleFactor() { return kMpegScaleFactors[ReadBits(6)]; }

inline void CSubband::Store(double x, int channel, int selection, CSynthesisFilter *f0,
                            CSynthesisFilter *f1) const {
  CSynthesisFilter *target = channel == 0 ? (selection != kStoreSecond ? f0 : nullptr)
                                          : (selection == kStoreBoth ? f1 : selection == kStoreSecond ? f0 : nullptr);
  if (target && std::fabs(x) > kMpegSampleFloor) target->PutSample(x, subband_);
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
class CLayer1Subbands : public CSubband {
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
  int StoreSamples(int selection, CSynthesisFilter *f0, CSynthesisFilter *f1) override {
    for (int c = 0; c < Channels; ++c)
      if (ch_[c].allocation) Store(value_[c] * ch_[c].scale, c, selection, f0, f1);
    return 1;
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
class CLayer1IntensitySubband : public CSubband {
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
  int StoreSamples(int selection, CSynthesisFilter *f0, CSynthesisFilter *f1) override {
    if (ch_.allocation) {
      Store(value_ * scale_[0], 0, selection, f0, f1);
      Store(value_ * scale_[1], 1, selection, f0, f1);
    }
    return 1;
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
  int scfsi = 0;
  double scale[3] = {};

  void ReadAllocation(const MpegAllocTable &table, int sb) {
    DWORD a = GetBitsCrc(table.nbal[sb]);
    int q = table.quant[sb][a & 15];
    quant = q < 0 ? nullptr : &kMpegQuantClasses[q];
  }
  DWORD Bits() const { return quant ? 12 * (quant->grouped ? quant->bits : 3 * quant->bits) : 0; }
  void ReadSelection() {
    if (quant) scfsi = static_cast<int>(GetBitsCrc(2));
  }
  template <typename ReadOne>
  void ReadScaleFactors(ReadOne read) {
    if (!quant) return;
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
      case 2:
        scale[0] = scale[1] = scale[2] = read();
        break;
      default:
        scale[0] = read();
        scale[1] = scale[2] = read();
        break;
    }
  }
  // One granule scaled by the scale factor of its part (0..2): a grouped
  // codeword split into three values, or three codes.
  void ReadGranule(int part, double out[3]) const {
    const MpegQuantClass &q = *quant;
    double a = q.scale * scale[part], b = q.offset * scale[part];
    DWORD v[3];
    if (q.grouped) {
      DWORD code = ReadBits(q.bits);
      switch (q.steps) {  // constant divisors for the three grouped classes
        case 3: Ungroup<3>(code, v); break;
        case 5: Ungroup<5>(code, v); break;
        default: Ungroup<9>(code, v); break;
      }
    } else {
      ULONGLONG codes = ReadWide(3 * q.bits);
      const ULONGLONG mask = (1u << q.bits) - 1;
      v[0] = static_cast<DWORD>(codes >> (2 * q.bits));
      v[1] = static_cast<DWORD>((codes >> q.bits) & mask);
      v[2] = static_cast<DWORD>(codes & mask);
    }
    for (int i = 0; i < 3; ++i) out[i] = v[i] * a + b;
  }
  template <DWORD Steps>
  static void Ungroup(DWORD code, DWORD v[3]) {
    for (int i = 0; i < 3; ++i) {
      v[i] = code % Steps;
      code /= Steps;
    }
  }
};

// The granule position shared by the Layer II classes.
class Layer2Granules {
 protected:
  // The part whose scale factor serves the granule about to be read.
  int Part() const { return granule_ / 4; }
  int NextGranule() { return ++granule_ == 12; }
  // Advances to the next of the three samples; 1 after the third.
  int NextStored() {
    if (++stored_ < 3) return 0;
    stored_ = 0;
    return 1;
  }
  int granule_ = 0;
  int stored_ = 0;
};

template <int Channels>
class CLayer2Subbands : public CLayer2SubbandBase, private Layer2Granules {
 public:
  using CLayer2SubbandBase::CLayer2SubbandBase;
  void ReadAllocation() override {
    for (Layer2Channel &c : ch_) c.ReadAllocation(*frame_->header->allocation, subband_);
  }
  void ReadScaleFactorSelection() override {
    for (Layer2Channel &c : ch_) c.ReadSelection();
  }
  void ReadScaleFactors() override {
    for (Layer2Channel &c : ch_) c.ReadScaleFactors([this] { return ReadScaleFactor(); });
  }
  int ReadSamples() override {
    for (int c = 0; c < Channels; ++c)
      if (ch_[c].quant) ch_[c].ReadGranule(Part(), values_[c]);
    return NextGranule();
  }
  int StoreSamples(int selection, CSynthesisFilter *f0, CSynthesisFilter *f1) override {
    for (int c = 0; c < Channels; ++c)
      if (ch_[c].quant) Store(values_[c][stored_], c, selection, f0, f1);
    return NextStored();
  }
  DWORD SampleBits() const override {
    DWORD bits = 0;
    for (const Layer2Channel &c : ch_) bits += c.Bits();
    return bits;
  }

 private:
  Layer2Channel ch_[Channels];
  double values_[Channels][3] = {};  // the granule read last, scaled
};

using CLayer2Subband = CLayer2Subbands<1>;
using CLayer2StereoSubband = CLayer2Subbands<2>;

// Joint stereo from the bound: one allocation and granule stream, scale
// factor selection and scale factors per channel.
class CLayer2IntensitySubband : public CLayer2SubbandBase, private Layer2Granules {
 public:
  using CLayer2SubbandBase::CLayer2SubbandBase;
  void ReadAllocation() override {
    ch_[0].ReadAllocation(*frame_->header->allocation, subband_);
    ch_[1].quant = ch_[0].quant;
  }
  void ReadScaleFactorSelection() override {
    for (Layer2Channel &c : ch_) c.ReadSelection();
  }
  void ReadScaleFactors() override {
    for (Layer2Channel &c : ch_) c.ReadScaleFactors([this] { return ReadScaleFactor(); });
  }
  int ReadSamples() override {
    if (ch_[0].quant) {
      // One stream of values, scaled for each channel.
      double unscaled[3];
      Layer2Channel shared = ch_[0];
      shared.scale[Part()] = 1.0;
      shared.ReadGranule(Part(), unscaled);
      for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 3; ++i) values_[c][i] = unscaled[i] * ch_[c].scale[Part()];
    }
    return NextGranule();
  }
  int StoreSamples(int selection, CSynthesisFilter *f0, CSynthesisFilter *f1) override {
    if (ch_[0].quant) {
      Store(values_[0][stored_], 0, selection, f0, f1);
      Store(values_[1][stored_], 1, selection, f0, f1);
    }
    return NextStored();
  }
  DWORD SampleBits() const override { return ch_[0].Bits(); }

 private:
  Layer2Channel ch_[2];
  double values_[2][3] = {};
};

}  // namespace

CSubband *CreateMpegSubband(int layer, MpegSubbandKind kind, int sb, MpegFrameState *frame) {
  if (layer == 1) {
    switch (kind) {
      case kSubbandSingle: return new (std::nothrow) CLayer1Subband(sb, frame);
      case kSubbandIntensity: return new (std::nothrow) CLayer1IntensitySubband(sb, frame);
      case kSubbandStereo: return new (std::nothrow) CLayer1StereoSubband(sb, frame);
    }
  } else if (layer == 2) {
    switch (kind) {
      case kSubbandSingle: return new (std::nothrow) CLayer2Subband(sb, frame);
      case kSubbandIntensity: return new (std::nothrow) CLayer2IntensitySubband(sb, frame);
      case kSubbandStereo: return new (std::nothrow) CLayer2StereoSubband(sb, frame);
    }
  }
  return nullptr;
}
