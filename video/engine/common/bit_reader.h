// Bit reader for the decoding engines: show, flush and get, most significant
// bit first.
//
// A BitReader is a cursor over a buffer: the byte that holds the next unread
// bit, the bits of it already consumed (word path) or still unread (byte
// path), and the end of the buffered data. Two paths read the same bits for
// the same position: the word path (big-endian 32-bit loads, and a 64-bit MMX
// register for reads that cross a 32-bit boundary) and the byte path (byte by
// byte). Each call chooses its path by the MMX flag the reader was set up
// with, which does not change while a stream is read.
//
// Every read is bounded by the end pointer: bytes at or past it read as
// zeros, so a show or get at the end of the data never touches memory behind
// it, whether or not the owner of the buffer left spare bytes there.
//
// The video engine keeps one process-wide reader, VideoBits, which the
// start-code search, the header parsers and the picture decoder share; the
// free functions ShowBits, FlushBits, GetBit and GetBits work on it. An engine
// with a cursor of its own instantiates a BitReader of its own.
#pragma once

#include <windows.h>

#include "cpu_features.h"

struct BitReader {
  const BYTE *ptr = nullptr;  // byte that holds the next unread bit
  BYTE bit_offset = 0;        // word path: bits of *ptr already consumed, 0..7
  DWORD bits_left = 0;        // byte path: unread bits of *ptr, 0..8; 0 = untouched, read as 8
  const BYTE *end = nullptr;  // one past the last buffered byte

  // The flags that select the path and the end of MMX sections.
  const DWORD *mmx_flag = &CpuHasMmx;
  const DWORD *femms_flag = &CpuHas3DNow;

  // Places the cursor at the start of [data, data_end) with nothing consumed.
  void Start(const BYTE *data, const BYTE *data_end) {
    ptr = data;
    end = data_end;
    bit_offset = 0;
    bits_left = 0;
  }
  // Clears the partial-byte state of both paths: the cursor stands on a byte boundary.
  void Align() {
    bit_offset = 0;
    bits_left = 0;
  }

  // Path chosen by the MMX flag.
  DWORD ShowBits(int n);  // n = 1..32, the cursor does not move
  void FlushBits(int n);  // n = 0..248
  DWORD GetBit();
  DWORD GetBits(int n);  // n = 1..32

  // Word path.
  DWORD ShowBitsWord(int n) const;
  void FlushBitsWord(int n);
  DWORD GetBitWord();
  DWORD GetBitsWord(int n);

  // Byte path.
  DWORD ShowBitsByte(int n);
  void FlushBitsByte(int n);
  DWORD GetBitsByte(int n);

  // Bytes from ptr to the end of the data (0 when the cursor is at or past it).
  size_t BytesLeft() const { return ptr < end ? static_cast<size_t>(end - ptr) : 0; }
  // Bits consumed of *ptr, whichever path read them.
  unsigned ConsumedBitsOfByte() const { return *mmx_flag ? bit_offset : (bits_left == 0 ? 0u : 8u - bits_left); }

  // The big-endian 32-bit word at ptr + offset; bytes past the end read as 0.
  uint32_t LoadWord(size_t offset) const;
  // The byte at ptr + offset, or 0 past the end.
  BYTE LoadByte(size_t offset) const { return offset < BytesLeft() ? ptr[offset] : 0; }
};

// The video engine's reader.
extern BitReader VideoBits;

inline DWORD ShowBits(int n) { return VideoBits.ShowBits(n); }
inline void FlushBits(int n) { VideoBits.FlushBits(n); }
inline DWORD GetBit() { return VideoBits.GetBit(); }
inline DWORD GetBits(int n) { return VideoBits.GetBits(n); }
