/*
 * Builds a DVD sub-picture unit and cuts it into 2048-byte packs. MakeUnit run-length codes even
 * and odd rows as two fields, puts them behind a four-byte header and appends the control
 * sequences, patching in sizes and offsets once each position is known. PackUnit slices the
 * finished bytes without looking at their structure.
 */
#include "subpicture_writer.h"

namespace vftest {

namespace {

// While half is set, the last byte has only its high nibble filled. Align merely clears the flag,
// so the unused low nibble stays zero and the next Put opens a new byte.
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
  void Align() { half = false; }
};

// Leading zero nibbles tell a reader how long a code is. 300 pixels of type 1 become 255 (nibbles
// 03FD) and 45 (nibbles 0B5). The type is or-ed in unmasked, so it must be 0..3.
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

std::vector<uint8_t> MakeUnit(const SpuImage &image, const SpuLayout &l) {
  std::vector<uint8_t> top = EncodeField(image, 0, l.fillLast), bottom = EncodeField(image, 1, l.fillLast);
  std::vector<uint8_t> u(4);
  const size_t topOffset = u.size();
  u.insert(u.end(), top.begin(), top.end());
  const size_t bottomOffset = u.size();
  u.insert(u.end(), bottom.begin(), bottom.end());
  const size_t table = u.size();
  // Both edges are inclusive and pack as 12-bit pairs into three bytes: left 16 with width 48
  // gives right 63, written 01 00 3F.
  const int right = l.left + image.width - 1, bottomY = l.top + image.height - 1;
  std::vector<uint8_t> first = {0, 0, 0, 0,
                                0x03, uint8_t(l.colours[3] << 4 | l.colours[2]), uint8_t(l.colours[1] << 4 | l.colours[0]),
                                0x04, uint8_t(l.contrasts[3] << 4 | l.contrasts[2]),
                                uint8_t(l.contrasts[1] << 4 | l.contrasts[0]),
                                0x05, uint8_t(l.left >> 4), uint8_t((l.left & 15) << 4 | right >> 8), uint8_t(right),
                                uint8_t(l.top >> 4), uint8_t((l.top & 15) << 4 | bottomY >> 8), uint8_t(bottomY),
                                0x06, 0, 0, 0, 0,
                                uint8_t(l.forced ? 0x00 : 0x01),
                                0xFF};
  // Indexes 18 and 20 are the zero bytes after command 0x06; a command inserted before it would
  // shift them. Offsets count from the unit's start and have 16 bits.
  Put16(first, 0, unsigned(l.startDelay));
  Put16(first, 18, unsigned(topOffset));
  Put16(first, 20, unsigned(bottomOffset));
  const size_t second = table + first.size();
  Put16(first, 2, unsigned(l.stopDelay >= 0 ? second : table));  // the last sequence links to itself
  u.insert(u.end(), first.begin(), first.end());
  if (l.stopDelay >= 0) {
    std::vector<uint8_t> stop = {0, 0, 0, 0, 0x02, 0xFF};
    Put16(stop, 0, unsigned(l.stopDelay));
    Put16(stop, 2, unsigned(second));
    u.insert(u.end(), stop.begin(), stop.end());
  }
  Put16(u, 0, unsigned(u.size()));
  Put16(u, 2, unsigned(table));
  return u;
}

std::vector<std::vector<uint8_t>> PackUnit(const std::vector<uint8_t> &unit, bool hasPts, int64_t pts, int substream,
                                           size_t payloadPerPack) {
  std::vector<std::vector<uint8_t>> packs;
  for (size_t at = 0; at < unit.size(); at += payloadPerPack) {
    const size_t n = unit.size() - at < payloadPerPack ? unit.size() - at : payloadPerPack;
    const bool stamp = hasPts && at == 0;
    std::vector<uint8_t> p = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0x01, 0x89, 0xC3, 0xF8};
    const size_t header = stamp ? 5 : 0;
    const size_t pesLength = 3 + header + 1 + n;
    p.insert(p.end(), {0, 0, 1, 0xBD, uint8_t(pesLength >> 8), uint8_t(pesLength), 0x81, uint8_t(stamp ? 0x80 : 0),
                       uint8_t(header)});
    // The 33-bit stamp is split around marker bits that are always 1: 90000 becomes 21 00 05 BF
    // 21.
    if (stamp)
      p.insert(p.end(), {uint8_t(0x21 | ((pts >> 29) & 0x0E)), uint8_t(pts >> 22), uint8_t(((pts >> 14) & 0xFE) | 1),
                         uint8_t(pts >> 7), uint8_t(((pts << 1) & 0xFE) | 1)});
    p.push_back(uint8_t(substream));
    p.insert(p.end(), unit.begin() + long(at), unit.begin() + long(at + n));
    // A stamped pack spends 29 bytes before the payload and 6 on the padding header, so
    // payloadPerPack must be 1 to 2013; a full 2000 leaves 13 bytes of padding.
    const size_t padding = 2048 - p.size() - 6;
    p.insert(p.end(), {0, 0, 1, 0xBE, uint8_t(padding >> 8), uint8_t(padding)});
    p.resize(2048, 0xFF);
    packs.push_back(std::move(p));
  }
  return packs;
}

}  // namespace vftest
