/*
 * Builds a sub-picture unit and the packs that carry it. MakeUnit encodes the even rows, then the
 * odd ones, appends the control sequences, and fills in the four leading bytes once size and table
 * offset are known. PackUnit cuts the unit into 2048-byte packs, and InsertPacks puts those into a
 * stream and gives them its clock. Sizes and offsets in a unit have 16 bits, so it has to stay
 * below 65536 bytes.
 */
#include "subpicture_writer.h"

namespace testtools {

namespace {

// Packs nibbles high half first. half is true while the last byte still waits for its low nibble.
struct NibbleWriter {
  std::vector<uint8_t> bytes;
  bool half = false;
  void Put(unsigned nibble) {
    if (!half)
      bytes.push_back(uint8_t(nibble << 4));
    else
      bytes.back() |= uint8_t(nibble & 15);
    half = !half;
  }
  void Code(unsigned value, int nibbles) {
    for (int i = nibbles - 1; i >= 0; --i) Put((value >> (4 * i)) & 15);
  }
  // An unfinished byte keeps its zero low nibble, and the next Put starts a new byte, so each line
  // begins on a byte boundary.
  void Align() { half = false; }
};

// A code is the length shifted left by two plus the type, and its leading zeros tell a reader how
// many nibbles it has. Length 20 of type 2 is 82, written as 0, 5, 2. Runs over 255 are split: 300
// becomes 255 and 45. The type must be 0..3, or it would spill into the length.
void Run(NibbleWriter &w, int length, unsigned type) {
  while (length > 0) {
    const int n = length > 255 ? 255 : length;
    const unsigned code = unsigned(n) << 2 | type;
    w.Code(code, n < 4 ? 1 : n < 16 ? 2 : n < 64 ? 3 : 4);
    length -= n;
  }
}

void Put16(std::vector<uint8_t> &v, size_t at, unsigned value) {
  v[at] = uint8_t(value >> 8);
  v[at + 1] = uint8_t(value);
}

}  // namespace

SpuImage FilledImage(int width, int height, uint8_t type) {
  SpuImage image;
  image.width = width;
  image.height = height;
  image.types.assign(size_t(width) * size_t(height), type);
  return image;
}

std::vector<uint8_t> EncodeField(const SpuImage &image, int field, bool fillLast) {
  NibbleWriter w;
  for (int y = field; y < image.height; y += 2) {
    const uint8_t *row = &image.types[size_t(y) * size_t(image.width)];
    for (int x = 0; x < image.width;) {
      int end = x;
      while (end < image.width && row[end] == row[x]) ++end;
      if (fillLast && end == image.width)
        w.Code(row[x] & 3u, 4);  // run 0: to the end of the line
      else
        Run(w, end - x, row[x]);
      x = end;
    }
    w.Align();
  }
  return w.bytes;
}

// The highest pixel type comes first: values 0, 1, 2, 3 give the bytes 0x32 and 0x10.
std::vector<uint8_t> NibbleCommand(uint8_t command, const uint8_t v[4]) {
  return {command, uint8_t(v[3] << 4 | (v[2] & 15)), uint8_t(v[1] << 4 | (v[0] & 15))};
}

std::vector<uint8_t> MakeUnit(const SpuImage &image, const SpuLayout &l) {
  std::vector<uint8_t> top = EncodeField(image, 0, l.fillLast), bottom = EncodeField(image, 1, l.fillLast);
  // Room for the size and the table offset, written at the end. Offsets taken from u.size() thus
  // already count from the unit's start.
  std::vector<uint8_t> u(4);
  const size_t topOffset = u.size();
  u.insert(u.end(), top.begin(), top.end());
  const size_t bottomOffset = u.size();
  u.insert(u.end(), bottom.begin(), bottom.end());
  const size_t table = u.size();

  // Both ends are inclusive, and each pair of 12-bit values fills three bytes: left 100 and width
  // 50 give right 149, stored as 06 40 95.
  const int right = l.left + image.width - 1, bottomY = l.top + image.height - 1;
  std::vector<uint8_t> first = NibbleCommand(SPU_SET_COLOUR, l.colours);
  const std::vector<uint8_t> contrast = NibbleCommand(SPU_SET_CONTRAST, l.contrasts);
  first.insert(first.end(), contrast.begin(), contrast.end());
  first.insert(first.end(), {0x05, uint8_t(l.left >> 4), uint8_t((l.left & 15) << 4 | right >> 8), uint8_t(right),
                             uint8_t(l.top >> 4), uint8_t((l.top & 15) << 4 | bottomY >> 8), uint8_t(bottomY)});
  first.insert(first.end(),
               {0x06, uint8_t(topOffset >> 8), uint8_t(topOffset), uint8_t(bottomOffset >> 8), uint8_t(bottomOffset)});
  if (l.stopBeforeStart) first.push_back(SPU_STOP);
  first.push_back(l.forced ? SPU_FORCED_START : SPU_START);

  std::vector<SpuSequence> sequences{{l.startDelay, first}};
  sequences.insert(sequences.end(), l.later.begin(), l.later.end());
  if (l.stopDelay >= 0) sequences.push_back({l.stopDelay, {SPU_STOP}});
  for (size_t i = 0; i < sequences.size(); ++i) {
    const size_t at = u.size();
    // Counts the delay and link (4 bytes), the commands and the closing 0xFF, so it is where the
    // next sequence will start.
    const size_t next = at + 4 + sequences[i].commands.size() + 1;
    u.resize(at + 4);
    Put16(u, at, unsigned(sequences[i].delay));
    Put16(u, at + 2, unsigned(i + 1 < sequences.size() ? next : at));  // the last sequence links to itself
    u.insert(u.end(), sequences[i].commands.begin(), sequences[i].commands.end());
    u.push_back(0xFF);
  }
  Put16(u, 0, unsigned(u.size()));
  Put16(u, 2, unsigned(table));
  return u;
}

std::vector<std::vector<uint8_t>> PackUnit(const std::vector<uint8_t> &unit, bool hasPts, int64_t pts, int substream,
                                           size_t payloadPerPack) {
  std::vector<std::vector<uint8_t>> packs;
  // payloadPerPack must be above 0, or the loop would not advance, and at most 2013 with a time
  // stamp, so that the headers and the padding packet's 6 bytes still fit.
  for (size_t at = 0; at < unit.size(); at += payloadPerPack) {
    const size_t n = unit.size() - at < payloadPerPack ? unit.size() - at : payloadPerPack;
    const bool stamp = hasPts && at == 0;
    std::vector<uint8_t> p = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0x01, 0x89, 0xC3, 0xF8};
    const size_t header = stamp ? 5 : 0;
    // Counts what follows the length field: 3 bytes of flags and header length, the time stamp,
    // the sub-stream number and the payload. A stamped 2000-byte payload gives 2009, which leaves
    // 13 bytes of padding.
    const size_t pesLength = 3 + header + 1 + n;
    p.insert(p.end(), {0, 0, 1, 0xBD, uint8_t(pesLength >> 8), uint8_t(pesLength), 0x81, uint8_t(stamp ? 0x80 : 0),
                       uint8_t(header)});
    // The 33 bits of the time are split 3, 15 and 15, each part closed by a marker bit of 1: 90000
    // becomes 21 00 05 BF 21.
    if (stamp)
      p.insert(p.end(), {uint8_t(0x21 | ((pts >> 29) & 0x0E)), uint8_t(pts >> 22), uint8_t(((pts >> 14) & 0xFE) | 1),
                         uint8_t(pts >> 7), uint8_t(((pts << 1) & 0xFE) | 1)});
    p.push_back(uint8_t(substream));
    p.insert(p.end(), unit.begin() + long(at), unit.begin() + long(at + n));
    const size_t padding = 2048 - p.size() - 6;
    p.insert(p.end(), {0, 0, 1, 0xBE, uint8_t(padding >> 8), uint8_t(padding)});
    p.resize(2048, 0xFF);
    packs.push_back(std::move(p));
  }
  return packs;
}

bool InsertPacks(std::vector<uint8_t> *stream, const std::vector<std::vector<uint8_t>> &packs, size_t videoPacks) {
  std::vector<uint8_t> &data = *stream;
  size_t at = 0, video = 0;
  // Byte 17 is the stream id of the first packet after a 14-byte pack header. at moves on after
  // the test, so it ends just behind the last video pack counted.
  for (; video < videoPacks && at + 2048 <= data.size(); at += 2048)
    if (data[at + 17] == 0xE0) ++video;
  if (video < videoPacks) return false;
  // Works on a copy, so the caller's packs keep their clock. From the second pack on, the pack
  // before is the one just inserted, which passes the same clock along; a pack put at offset 0
  // keeps its own.
  for (std::vector<uint8_t> pack : packs) {
    // The pack header's clock reference: that of the pack before it.
    if (at >= 2048)
      std::copy(data.begin() + long(at) - 2048 + 4, data.begin() + long(at) - 2048 + 10, pack.begin() + 4);
    data.insert(data.begin() + long(at), pack.begin(), pack.end());
    at += 2048;
  }
  return true;
}

}  // namespace testtools
