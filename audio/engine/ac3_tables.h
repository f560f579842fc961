// Constant tables of the AC-3 engine.
#pragma once

#include <windows.h>

namespace ac3 {

// Frame sizes in 16-bit words by frmsizecod (0..37) and fscod (0..2), and
// bit rates in kbit/s by frmsizecod.
extern const WORD kFrameWords[38][3];
extern const WORD kBitRate[38];
extern const DWORD kSampleRate[4];  // fscod 3 gives 0
extern const BYTE kChannels[8];     // nfchans by acmod

// Bit allocation.
extern const BYTE kBandStart[51];  // first bin of each of the 50 bands, then 253
extern const BYTE kBinBand[256];   // band of every bin
extern const BYTE kLogAdd[256];
extern const WORD kHearing[3][50];
extern const BYTE kBapTable[64];
extern const WORD kSlowDecay[4], kFastDecay[4], kSlowGain[4], kDbPerBit[4], kFloor[8], kFastGain[8];

// Mantissa quantizer levels of bap 1..5 as Q15 fractions, and the field
// widths of bap 6..15 (index by bap; 0 below 6).
extern const SHORT kLevels3[3], kLevels5[5], kLevels7[7], kLevels11[11], kLevels15[15];
extern const BYTE kMantissaBits[16];

// Transform tables: the window (first half), the twiddles of the long and
// short transforms.
extern const float *Window();
}  // namespace ac3
