// Start-code searches over the buffered data.
#include "start_codes.h"

#include <emmintrin.h>

#include <cstring>

namespace {

// Bytes at the end of data[0, size) that may begin a start code.
size_t PartialPrefix(const BYTE *data, size_t size) {
  if (size >= 3 && data[size - 3] == 0 && data[size - 2] == 0 && data[size - 1] == 1) return 3;
  if (size >= 2 && data[size - 2] == 0 && data[size - 1] == 0) return 2;
  if (size >= 1 && data[size - 1] == 0) return 1;
  return 0;
}

}  // namespace

size_t FindStartCode(const BYTE *data, size_t size, size_t from) {
  if (size < 4 || from > size - 4) return size;
  const size_t last = size - 4;  // the last offset with four bytes behind it
  size_t i = from;
  // Sixteen offsets at a time: 00 at i + k, 00 at i + k + 1 and 01 at i + k + 2.
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
  for (; i + 18 <= size; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i + 1));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i + 2));
    const __m128i hit =
        _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(a, zero), _mm_cmpeq_epi8(b, zero)), _mm_cmpeq_epi8(c, one));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask) {
      const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
      return at <= last ? at : size;
    }
  }
  for (; i <= last; ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
  return size;
}

int NextStartCode(BitReader &reader) {
  reader.Align();
  const size_t size = reader.BytesLeft();
  if (size == 0) return NO_START_CODE;
  const size_t at = FindStartCode(reader.ptr, size, 0);
  if (at == size) {
    reader.ptr += size - PartialPrefix(reader.ptr, size);
    return NO_START_CODE;
  }
  reader.ptr += at;
  return 0x100 + reader.ptr[3];
}

int StartCodeAt(const BitReader &reader) {
  if (reader.BytesLeft() < 4) return NO_START_CODE;
  const BYTE *p = reader.ptr;
  if (p[0] != 0 || p[1] != 0 || p[2] != 1) return NO_START_CODE;
  return 0x100 + p[3];
}

void StepOverStartCode(BitReader &reader) {
  reader.ptr += 4;
  reader.Align();
}

size_t ExtensionSkip(BYTE first) {
  switch (first >> 4) {
    case 1: return 6;                        // sequence extension
    case 2: return (first & 1) ? 8 : 5;      // sequence display, with colour description
    case 3: return (first & 0x0F) ? 65 : 1;  // quant matrix: at least one matrix
    case 4: return 11;                       // copyright
    case 5: return 2;                        // sequence scalable
    case 7: return 5;                        // picture display, one offset
    case 8: return 5;                        // picture coding
    case 9: return 7;                        // picture spatial scalable
    default: return 0;
  }
}

int ResyncScan(BitReader &reader) {
  const BYTE *data = reader.ptr;
  const size_t size = reader.BytesLeft();
  size_t at = 0;
  for (;;) {
    at = FindStartCode(data, size, at);
    if (at == size) return 2;
    const BYTE code = data[at + 3];
    if (code == 0x00 || code == 0xB3 || code == 0xB7 || code == 0xB8) {
      reader.ptr = data + at;
      reader.Align();
      return 0;
    }
    at += 4;
    if (code == 0xB5) {
      if (at >= size) return 2;
      const size_t skip = ExtensionSkip(data[at]);
      if (skip > size - at) return 2;
      at += skip;
    }
  }
}

bool HeaderGroupBuffered(const BitReader &reader) {
  const BYTE *data = reader.ptr;
  const size_t size = reader.BytesLeft();
  size_t at = 4;
  for (;;) {
    at = FindStartCode(data, size, at);
    if (at == size) return false;
    const BYTE code = data[at + 3];
    if (code != 0xB5 && code != 0xB2) return true;
    at += 4;
  }
}
