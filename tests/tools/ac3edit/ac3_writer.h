// Test-side AC-3 frame writer: syncinfo, BSI and six audio blocks with the
// side information a test asks for, mantissas by the engine's own bit
// allocation, and both CRC words. Fields can be forced to invalid values
// to build the cases a decoder must refuse.
//
// A frame's content always fits its frame size: with the default SNR offset
// the writer takes the largest offset up to 40 whose mantissas fit; content
// that cannot fit (an explicit offset, or side information alone too large)
// throws std::length_error unless mayOverrun is set.
#pragma once

#include <cstdint>
#include <vector>

struct Ac3FrameSpec {
  int fscod = 0;
  int frmsizecod = 36;  // 640 kbit/s
  int bsid = 8, bsmod = 0, acmod = 2, lfeon = 0;
  int cmixlev = 1, surmixlev = 1;
  int dialnorm = 31, dialnorm2 = 31;
  int dither = 0;        // dithflag of every channel
  int blksw = 0;         // blksw of every channel
  int dynrngBlock = -1;  // block that sends dynrng (-1: none)
  int dynrng = 0;
  int chbwcod = 12;                   // bandwidth of the channels not in coupling
  int exponent = 8;                   // every exponent (with toneBin: the exponent of that bin)
  int csnroffst = -1, fsnroffst = 0;  // -1: the largest csnroffst up to 40 that fits; 0 and 0: no mantissas at all
  int level = 0x2000;                 // mantissa value (bap 6..15 bins) of bin 5; other bins get bin-dependent values
  // A spectral line: when >= 0, exponents rise by 2 per bin away from this
  // bin (to at most 24), and this bin alone carries `level` (every other
  // mantissa is 0).
  int toneBin = -1;
  // Channels whose mantissas carry content (the others are written as 0):
  // bit k full-bandwidth channel k in stream order, bit 5 the coupling
  // channel, bit 6 LFE.
  unsigned content = 0x7F;
  // Coupling (acmod 2 and up).
  int coupling = 0, cplbegf = 2, cplendf = 5, phsflginu = 0, phsflg = 0;
  int rematstr0 = 1;  // rematstr in block 0 (acmod 2)
  int cplstre0 = 1;   // cplstre in block 0
  // Delta bit allocation in block 0 for channel 0: -1 none, else the offset of one segment.
  int deltaOffset = -1, deltaLength = 2, deltaSegments = 1;
  int skipl = -1;  // block 0 skip field length in bytes (-1: none)
  // Forced invalid values.
  int firstGroup = -1;      // when >= 0, the first exponent group code of channel 0
  int allGroups = -1;       // when >= 0, every exponent group code of channel 0
  int badMantissa = 0;      // the first mantissa of bap 1 to 5 gets a code out of range
  bool mayOverrun = false;  // content past the frame size is cut off instead of refused
};

// One frame of exactly its frame size (the CRCs set).
std::vector<uint8_t> WriteAc3Frame(const Ac3FrameSpec &spec);
