// The audio bit reader shared by the AC-3 engine, the MPEG audio decoder and
// the filter's LPCM road.
//
// One process-wide cursor, AudioBitReader: the filter sets its read and end
// pointers before each decode call and reads the read pointer back after it.
// GetBitsCrc reads most significant bit first, counts the bits of the current
// frame and feeds them into a CRC-16 (x^16 + x^15 + x^2 + 1).
//
// Two paths, chosen per call by ovaudio::CpuHasMmx: a big-endian word window
// (one unaligned 64-bit load), and a byte-by-byte path. Both deliver the same
// bits, counts and CRC. Reads never touch a byte at or past the end pointer:
// bits beyond it read as 0 while the read pointer runs on, so the caller
// sees a frame that overruns its data by the position it reached.
#pragma once

#include <windows.h>

#include "path_trace.h"

struct AudioBitReaderState {
  const BYTE *read = nullptr;  // the byte that holds the next unread bit
  const BYTE *end = nullptr;   // one past the last valid byte
  BYTE bitOffset = 0;          // bits of *read already consumed, 0..7
  DWORD frameBits = 0;         // bits consumed since the frame's sync word
  WORD crc = 0;                // CRC-16 register
};

extern AudioBitReaderState AudioBitReader;

// How often each path of GetBitsCrc ran (for tests that check a path ran).
struct AudioBitReaderPathCount {
  trace::Counter window;
  trace::Counter byte;
};
extern AudioBitReaderPathCount AudioBitReaderPaths;

// Places the cursor on the first bit of read; end is one past the last byte.
void AudioBitReaderSet(const BYTE *read, const BYTE *end);

// The next n bits (1..32), right-aligned; consumes them, adds n to the frame
// bit count and passes them to UpdateCrc16. n of 0 reads nothing.
DWORD GetBitsCrc(int n);

// Feeds the n (0..32) low bits of value, most significant first, into the
// CRC register.
void UpdateCrc16(DWORD value, int n);

// The CRC-16 register after feeding bytes [data, data + count) into crc.
WORD Crc16Bytes(WORD crc, const BYTE *data, size_t count);

// The 64 bits at p, big-endian, with every byte at or past end read as 0.
// The building block of the window reads; safe for any p.
inline ULONGLONG AudioLoadWindow(const BYTE *p, const BYTE *end) {
  if (p + 8 <= end) {
    ULONGLONG w;
    __builtin_memcpy(&w, p, 8);
    return __builtin_bswap64(w);
  }
  ULONGLONG w = 0;
  for (int i = 0; i < 8; ++i) {
    w <<= 8;
    if (p + i < end) w |= p[i];
  }
  return w;
}
