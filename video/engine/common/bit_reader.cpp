// Bit reader: word path with an MMX register for wide reads, and byte path.
#include "bit_reader.h"

#include <cstring>

BitReader VideoBits;

uint32_t BitReader::LoadWord(size_t offset) const {
  const size_t left = BytesLeft();
  // Only when four bytes remain are they loaded at once; memcpy allows any alignment of ptr, and
  // the swap puts the first byte on top.
  if (offset + 4 <= left) {
    uint32_t w;
    std::memcpy(&w, ptr + offset, 4);
    return __builtin_bswap32(w);
  }
  uint32_t w = 0;
  // Missing bytes shift in as zeros, so real bits keep their place: with only AB CD left, the word
  // at offset 0 is 0xABCD0000.
  for (size_t i = 0; i < 4; i++) w = (w << 8) | (offset + i < left ? ptr[offset + i] : 0);
  return w;
}

namespace {

// (hi:lo << shift_left) >> (64 - n) in an MMX register; the section ends with
// femms or emms. shift_left is 0..7, n is 1..32 with shift_left + n above 32.
uint32_t ExtractWide(uint32_t hi, uint32_t lo, unsigned shift_left, unsigned n, bool femms) {
  const uint64_t value = (static_cast<uint64_t>(hi) << 32) | lo;
  const uint64_t left = shift_left;
  const uint64_t right = 64 - n;
  uint32_t result;
  // MMX registers overlay the x87 stack, so either branch must clear that state before
  // floating-point code runs; femms needs 3DNow!.
  if (femms) {
    __asm__(
        "movq %1, %%mm0\n\t"
        "movq %2, %%mm1\n\t"
        "psllq %%mm1, %%mm0\n\t"
        "movq %3, %%mm1\n\t"
        "psrlq %%mm1, %%mm0\n\t"
        "movd %%mm0, %0\n\t"
        "femms"
        : "=r"(result)
        : "r"(value), "r"(left), "r"(right)
        : "mm0", "mm1", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)");
  } else {
    __asm__(
        "movq %1, %%mm0\n\t"
        "movq %2, %%mm1\n\t"
        "psllq %%mm1, %%mm0\n\t"
        "movq %3, %%mm1\n\t"
        "psrlq %%mm1, %%mm0\n\t"
        "movd %%mm0, %0\n\t"
        "emms"
        : "=r"(result)
        : "r"(value), "r"(left), "r"(right)
        : "mm0", "mm1", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)");
  }
  return result;
}

}  // namespace

// ---- Word path ----

DWORD BitReader::ShowBitsWord(int n) const {
  // At most 7 consumed bits plus 24 wanted make 31, which fits one word. An n of 0 would shift by
  // 32, which is undefined.
  if (n <= 24) return (LoadWord(0) << bit_offset) >> (32 - n);
  return ExtractWide(LoadWord(0), LoadWord(4), bit_offset, n, *femms_flag != 0);
}

void BitReader::FlushBitsWord(int n) {
  // With 5 bits consumed, flushing 13 gives 18: ptr moves 2 bytes and bit_offset becomes 2.
  const unsigned bits = bit_offset + static_cast<unsigned>(n);
  ptr += bits / 8;
  bit_offset = static_cast<BYTE>(bits & 7);
}

DWORD BitReader::GetBitWord() {
  const DWORD bit = (LoadWord(0) >> (31 - bit_offset)) & 1;
  FlushBitsWord(1);
  return bit;
}

DWORD BitReader::GetBitsWord(int n) {
  DWORD value;
  // Tests the exact sum, so 25 bits at offset 7 still come from a single word.
  if (bit_offset + n <= 32)
    value = (LoadWord(0) << bit_offset) >> (32 - n);
  else
    value = ExtractWide(LoadWord(0), LoadWord(4), bit_offset, n, *femms_flag != 0);
  FlushBitsWord(n);
  return value;
}

// ---- Byte path ----

DWORD BitReader::ShowBitsByte(int n) {
  // Turns the untouched state into 8 unread bits, so the mask below keeps the whole byte.
  if (bits_left == 0) bits_left = 8;
  const unsigned have = bits_left;
  const uint32_t current = LoadByte(0) & ((1u << have) - 1);
  if (static_cast<unsigned>(n) < have) return current >> (have - n);
  uint32_t value = current;
  unsigned want = n - have;
  size_t i = 1;
  // With 3 bits left and n = 13, 10 are still wanted: one whole byte, then the top 2 bits of the
  // byte after it.
  for (; want >= 8; want -= 8) value = (value << 8) | LoadByte(i++);
  if (want) value = (value << want) | (LoadByte(i) >> (8 - want));
  return value;
}

void BitReader::FlushBitsByte(int n) {
  // An untouched byte (0 after a reset) holds 8 unread bits.
  const int have = bits_left == 0 ? 8 : static_cast<int>(bits_left);
  // Bits wanted beyond the current byte. For n = 13 with 3 left, d is 10: ptr moves 2 bytes and 6
  // bits stay unread. A d of 0 lands on the next byte with all 8 unread.
  const int d = n - have;
  if (d < 0) {
    bits_left = have - n;
    return;
  }
  ptr += d / 8 + 1;
  bits_left = 8 - d % 8;
}

DWORD BitReader::GetBitsByte(int n) {
  const DWORD value = ShowBitsByte(n);
  FlushBitsByte(n);
  return value;
}

// ---- Dispatch ----

DWORD BitReader::ShowBits(int n) { return *mmx_flag ? ShowBitsWord(n) : ShowBitsByte(n); }

void BitReader::FlushBits(int n) {
  // Each path keeps its position within the byte in its own field, so changing the flag in
  // mid-byte would lose the position.
  if (*mmx_flag)
    FlushBitsWord(n);
  else
    FlushBitsByte(n);
}

DWORD BitReader::GetBit() { return *mmx_flag ? GetBitWord() : GetBitsByte(1); }

DWORD BitReader::GetBits(int n) { return *mmx_flag ? GetBitsWord(n) : GetBitsByte(n); }
