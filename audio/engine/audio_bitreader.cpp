// The shared audio bit reader: word-window and byte paths, frame bit count
// and CRC-16.
#include "audio_bitreader.h"

#include <array>

#include "audio_cpu.h"
#include "bit_reader.h"

AudioBitReaderState AudioBitReader;
AudioBitReaderPathCount AudioBitReaderPaths;

namespace {

// CRC-16 of one byte for every register top byte: generator 0x8005, most
// significant bit first.
constexpr std::array<WORD, 256> MakeCrcTable() {
  std::array<WORD, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned r = i << 8;
    for (int b = 0; b < 8; ++b) r = (r & 0x8000) ? (r << 1) ^ 0x8005 : r << 1;
    t[i] = static_cast<WORD>(r);
  }
  return t;
}
constexpr std::array<WORD, 256> kCrcTable = MakeCrcTable();

// Four bytes at a time: table k gives the register contribution of a byte
// followed by k zero bytes.
struct SliceTables {
  WORD t[4][256];
};
constexpr SliceTables MakeSliceTables() {
  SliceTables s{};
  for (unsigned i = 0; i < 256; ++i) s.t[0][i] = kCrcTable[i];
  for (int k = 1; k < 4; ++k)
    for (unsigned i = 0; i < 256; ++i) {
      unsigned prev = s.t[k - 1][i];
      s.t[k][i] = static_cast<WORD>(((prev << 8) ^ kCrcTable[(prev >> 8) & 0xFF]) & 0xFFFF);
    }
  return s;
}
constexpr SliceTables kSlices = MakeSliceTables();

}  // namespace

void AudioBitReaderSet(const BYTE *read, const BYTE *end) {
  AudioBitReader.read = read;
  AudioBitReader.end = end;
  AudioBitReader.bitOffset = 0;
}

void UpdateCrc16(DWORD value, int n) {
  unsigned crc = AudioBitReader.crc;
  if (n > 32) n = 32;
  // Whole bytes through the table, then the remaining bits.
  while (n >= 8) {
    n -= 8;
    unsigned byte = (value >> n) & 0xFF;
    crc = ((crc << 8) ^ kCrcTable[((crc >> 8) ^ byte) & 0xFF]) & 0xFFFF;
  }
  // n bits at once: the register's top n bits meet the data bits and the
  // table gives their remainder, as for a byte.
  if (n > 0) {
    unsigned bits = value & ((1u << n) - 1);
    crc = ((crc << n) & 0xFFFF) ^ kCrcTable[((crc >> (16 - n)) ^ bits) & 0xFF];
  }
  AudioBitReader.crc = static_cast<WORD>(crc);
}

WORD Crc16Bytes(WORD crc, const BYTE *data, size_t count) {
  unsigned r = crc;
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    // The register's two bytes meet the first two data bytes.
    unsigned a = ((r >> 8) ^ data[i]) & 0xFF, b = (r ^ data[i + 1]) & 0xFF;
    r = kSlices.t[3][a] ^ kSlices.t[2][b] ^ kSlices.t[1][data[i + 2]] ^ kSlices.t[0][data[i + 3]];
  }
  for (; i < count; ++i) r = ((r << 8) ^ kCrcTable[((r >> 8) ^ data[i]) & 0xFF]) & 0xFFFF;
  return static_cast<WORD>(r);
}

DWORD GetBitsCrc(int n) {
  if (n <= 0) return 0;
  if (n > 32) n = 32;
  AudioBitReaderState &r = AudioBitReader;
  DWORD value;
  if (ovaudio::CpuHasMmx) {
    AudioBitReaderPaths.window.Hit();
    ULONGLONG w = AudioLoadWindow(r.read, r.end);
    value = static_cast<DWORD>((w << r.bitOffset) >> (64 - n));
    unsigned pos = r.bitOffset + static_cast<unsigned>(n);
    r.read += pos >> 3;
    r.bitOffset = static_cast<BYTE>(pos & 7);
  } else {
    AudioBitReaderPaths.byte.Hit();
    // The shared reader's byte path on a cursor of our own.
    BitReader c;
    c.ptr = r.read;
    c.end = r.end;
    c.bits_left = r.bitOffset ? 8u - r.bitOffset : 0u;
    value = c.ShowBitsByte(n);
    c.FlushBitsByte(n);
    r.read = c.ptr;
    r.bitOffset = static_cast<BYTE>((8 - c.bits_left) & 7);
  }
  r.frameBits += static_cast<DWORD>(n);
  UpdateCrc16(value, n);
  return value;
}
