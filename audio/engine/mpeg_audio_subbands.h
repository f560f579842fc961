// The subband objects of the MPEG audio decoder: one per coded subband and
// frame, each reading its allocation, scale factors and samples in stream
// order and handing its requantised samples to the synthesis filters.
#pragma once

#include <windows.h>

#include <cstddef>
#include <new>

#include "mpeg_audio_header.h"
#include "path_trace.h"

class CSynthesisFilter;

// What the subbands of one frame share: the header and a flag that any of
// them sets on a forbidden value (Layer I allocation 15).
struct MpegFrameState {
  const MpegAudioHeader *header = nullptr;
  int invalid = 0;
};

// Samples whose magnitude is not above this are not stored.
constexpr double kMpegSampleFloor = 0.0000001;

// Which channels StoreSamples hands over: both (channel 0 to filter 0 and
// channel 1 to filter 1), only channel 0 or only channel 1 (to filter 0).
constexpr int kStoreBoth = 0;
constexpr int kStoreFirst = 1;
constexpr int kStoreSecond = 2;

// Where subband objects come from. Tests replace it to make creation fail;
// it returns null when no memory can be had. The default keeps the memory of
// deleted objects for the next frame's (per thread); an allocator put in its
// place stays there until its objects are deleted.
extern void *(*MpegSubbandAllocator)(size_t size);
// Where the memory of a deleted subband object of the given size goes.
void MpegSubbandRelease(void *p, size_t size) noexcept;

// Which subband object serves a subband of a frame.
enum MpegSubbandKind { kSubbandSingle, kSubbandIntensity, kSubbandStereo };

class CSubband;
CSubband *CreateMpegSubband(int layer, MpegSubbandKind kind, int sb, MpegFrameState *frame);

class CSubband {
 public:
  CSubband(int subband, MpegFrameState *frame) : subband_(subband), frame_(frame) {}
  virtual ~CSubband() = default;
  CSubband(const CSubband &) = delete;
  CSubband &operator=(const CSubband &) = delete;

  virtual void ReadAllocation() = 0;
  virtual void ReadScaleFactors() = 0;
  // Reads the next samples; 1 when they are the last of the frame.
  virtual int ReadSamples() = 0;
  // Stores the samples read last in the filters the selection names, for as
  // many synthesis steps as they cover (one for Layer I, three for a Layer II
  // granule).
  virtual void StoreSamples(int selection, CSynthesisFilter *f0, CSynthesisFilter *f1) = 0;
  // Bits its samples take in the frame, known once the allocation is read.
  virtual DWORD SampleBits() const = 0;

  int Subband() const { return subband_; }
  // Which class the object is (set by CreateMpegSubband).
  int ClassId() const { return classId_; }

  static void *operator new(size_t size, const std::nothrow_t &) noexcept { return MpegSubbandAllocator(size); }
  static void operator delete(void *p, size_t size) noexcept { MpegSubbandRelease(p, size); }

 protected:
  // Reads a 6-bit scale factor.
  double ReadScaleFactor();
  // Hands the samples x[0..steps - 1] of channel (0 or 1), one per step, to
  // the filter the selection names; a sample not above the floor counts as 0.
  void Store(const double *x, int steps, int channel, int selection, CSynthesisFilter *f0, CSynthesisFilter *f1) const;

  int subband_;
  MpegFrameState *frame_;

 private:
  friend CSubband *CreateMpegSubband(int layer, MpegSubbandKind kind, int sb, MpegFrameState *frame);
  int classId_ = -1;
};

// Layer II adds the scale-factor selection between allocation and scale
// factors.
class CLayer2SubbandBase : public CSubband {
 public:
  using CSubband::CSubband;
  virtual void ReadScaleFactorSelection() = 0;
};

// Creates the object for subband sb of the frame's layer; null when it
// cannot be allocated.
CSubband *CreateMpegSubband(int layer, MpegSubbandKind kind, int sb, MpegFrameState *frame);

// The side information of a frame's subbands (all sblimit of them, in
// order): ReadAllocation of each, then for Layer II
// ReadScaleFactorSelection of each, then ReadScaleFactors of each. Calls the
// classes' own reads on one copy of the reader's position where it knows
// the class.
void ReadSideInformation(CSubband *const *subbands, int count, int layer);

// One round of a frame's sample loop over the subbands with samples, in
// subband order: ReadSamples of each, then StoreSamples with the selection
// and the two filters. Calls the classes' own operations directly where it
// knows the class.
void ReadAndStoreSamples(CSubband *const *subbands, int count, int selection, CSynthesisFilter *f0,
                         CSynthesisFilter *f1);

// How often ReadAndStoreSamples ran a round in its plain form and in the
// AVX2 form (stereo Layer II rounds, when the processor flags choose AVX2 as
// for the synthesis). For tests that check a form ran.
struct MpegSamplePathCount {
  trace::Counter plain;
  trace::Counter avx2;
};
extern MpegSamplePathCount MpegSamplePaths;
