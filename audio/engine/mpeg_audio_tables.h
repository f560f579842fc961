// Tables of the MPEG audio Layer I and II decoder: bit rates, sampling
// rates, scale factors, quantisation classes and the Layer II allocation
// tables (four for the full sampling rates, one for the low ones).
#pragma once

#include <windows.h>

// Bit rate in kbit/s by [low-rate stream][layer - 1][index]; index 0 is the
// free format (0 here) and index 15 is forbidden (0).
extern const WORD kMpegBitRates[2][2][16];

// Sampling rate in Hz by [low-rate stream][index]; index 3 is reserved (0).
extern const DWORD kMpegSampleRates[2][4];

// Scale factor by 6-bit index: 2 * 2^(-index / 3). Index 63 lies outside
// the series that encoders are meant to use, but some write it for silent
// subbands; it continues the series.
extern const double kMpegScaleFactors[64];

// One quantisation class of Layer II: the number of steps, the bits of one
// codeword (three samples when grouped, one otherwise), and the folded
// requantisation: a value v (0..steps - 1) stands for v * scale + offset,
// which is (2v + 1 - steps) / steps.
struct MpegQuantClass {
  WORD steps;
  BYTE bits;
  BYTE grouped;
  double scale;
  double offset;
};

// The classes by ascending steps: 3, 5, 7, 9, 15, 31, ..., 65535.
extern const MpegQuantClass kMpegQuantClasses[17];

// A Layer II allocation table: subbands used, allocation bits per subband
// and, per subband and allocation value, the class index (-1 for no samples).
struct MpegAllocTable {
  int sblimit;
  BYTE nbal[32];
  signed char quant[32][16];
};

// The allocation tables: 27 and 30 subbands for the higher per-channel bit
// rates, 8 and 12 for the lowest ones (the 12-subband table at 32 kHz), and
// the one table of the low sampling rates.
enum MpegAllocTableId { kAlloc27, kAlloc30, kAlloc8, kAlloc12, kAllocLowRate };
const MpegAllocTable &MpegAllocation(MpegAllocTableId id);

// Layer I requantisation for an allocation of 1..14 (sample width
// allocation + 1 bits): a value v stands for v * scale + offset.
struct MpegLayer1Quant {
  double scale;
  double offset;
};
extern const MpegLayer1Quant kMpegLayer1Quant[15];
