// Test-side AC-3 stream editing.
#include "ac3_edit.h"

#include <algorithm>
#include <cstring>

#include "ac3_decoder.h"
#include "ac3_internal.h"
#include "audio_bitreader.h"

std::vector<size_t> Ac3Frames(const std::vector<uint8_t> &data) {
  std::vector<size_t> frames;
  size_t pos = 0;
  while (pos + 6 <= data.size()) {
    DWORD len = Ac3FrameBytes(data.data() + pos, data.data() + data.size());
    // Stops at the first position that yields no length or whose frame would run past the end. A
    // cut-off last frame is therefore left out, and there is no search for a later sync word.
    if (!len || pos + len > data.size()) break;
    frames.push_back(pos);
    pos += len;
  }
  return frames;
}

namespace {
// CRC register after bytes [p, p + n) from 0.
uint16_t Crc(const uint8_t *p, size_t n) { return Crc16Bytes(0, p, n); }
}  // namespace

void Ac3FixCrc(uint8_t *frame, size_t bytes) {
  size_t words = bytes / 2;
  // A frame of 2560 bytes has 1280 words, so the split falls at 2 * (640 + 160) = 1600 bytes.
  size_t split = 2 * ((words >> 1) + (words >> 3));  // end of the first five eighths
  // crc2 closes the rest of the frame.
  uint16_t r2 = Crc(frame + split, bytes - 2 - split);
  // Appending the register high byte first brings the CRC of this part to 0. The bytes before the
  // split play no role here, so crc2 can be set before crc1.
  frame[bytes - 2] = static_cast<uint8_t>(r2 >> 8);
  frame[bytes - 1] = static_cast<uint8_t>(r2);
  // crc1 sits at the front of its part: solve the 16 linear equations.
  frame[2] = frame[3] = 0;
  // A CRC started from 0 is linear: the register for the whole part is the XOR of what crc1
  // contributes and what the other bytes contribute. With crc1 zeroed this is the second share,
  // which crc1 has to cancel.
  uint16_t target = Crc(frame + 2, split - 2);
  std::vector<uint8_t> probe(split - 2, 0);
  uint16_t column[16];
  for (int i = 0; i < 16; ++i) {
    uint16_t v = static_cast<uint16_t>(1u << i);
    probe[0] = static_cast<uint8_t>(v >> 8);
    probe[1] = static_cast<uint8_t>(v);
    // The register left by bit i of crc1 alone, followed by zeros to the end of the part.
    column[i] = Crc(probe.data(), probe.size());
  }
  // Gaussian elimination over GF(2): find c with sum of column[i] for set bits = target.
  uint32_t rows[16];
  for (int bit = 0; bit < 16; ++bit) {
    uint32_t row = 0;
    for (int i = 0; i < 16; ++i) row |= ((column[i] >> bit) & 1u) << i;
    // Bits 0 to 15 hold the coefficients of one equation, bit 16 its right-hand side.
    row |= ((target >> bit) & 1u) << 16;
    rows[bit] = row;
  }
  int rank = 0;
  int pivotCol[16];
  for (int col = 0; col < 16 && rank < 16; ++col) {
    int sel = -1;
    for (int r = rank; r < 16; ++r)
      if ((rows[r] >> col) & 1) sel = r;
    if (sel < 0) continue;
    std::swap(rows[rank], rows[sel]);
    // Clearing the column above the pivot as well as below makes back substitution unnecessary:
    // each pivot's unknown is then simply bit 16 of its row.
    for (int r = 0; r < 16; ++r)
      if (r != rank && ((rows[r] >> col) & 1)) rows[r] ^= rows[rank];
    pivotCol[rank++] = col;
  }
  uint16_t c = 0;
  for (int r = 0; r < rank; ++r)
    if ((rows[r] >> 16) & 1) c |= static_cast<uint16_t>(1u << pivotCol[r]);
  frame[2] = static_cast<uint8_t>(c >> 8);
  frame[3] = static_cast<uint8_t>(c);
}

// Works in place, so a false return leaves the frames before the failing one already edited.
bool EditAc3(std::vector<uint8_t> &data, const Ac3Edit &edit) {
  std::vector<size_t> frames = Ac3Frames(data);
  AudioDecoderOwner owner;
  owner.streamType = kAudioStreamAc3;
  CAc3Decoder dec(&owner, nullptr);
  dec.SetPassThrough(1);
  std::vector<uint8_t> out(kAc3OutputBytes);
  for (size_t fi = 0; fi < frames.size(); ++fi) {
    uint8_t *f = data.data() + frames[fi];
    size_t bytes = Ac3FrameBytes(f, data.data() + data.size());
    if (static_cast<int>(fi) == edit.frameToCorrupt && edit.flipBit >= 0) {
      // Bit 0 is the top bit of the first byte: flipBit 17 flips mask 0x40 of byte 2. The frame
      // skips the other edits too, because they would end in new CRCs.
      f[edit.flipBit / 8] ^= static_cast<uint8_t>(0x80 >> (edit.flipBit % 8));
      continue;
    }
    // Parse the frame to find where its blocks start.
    dec.Reset();
    AudioOutputBlock block;
    block.output = out.data();
    AudioBitReaderSet(f, f + bytes);
    dec.DecodeFrame(&block, 0);
    // DecodeFrame leaves the block positions in globals; all six are needed before any bit is
    // touched.
    if (ac3::g_layout.blocksParsed != 6) return false;
    const int nch = ac3::g.bsi.nfchans;
    auto set = [f](int bit, bool on) {
      uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
      if (on)
        f[bit / 8] |= mask;
      else
        f[bit / 8] &= static_cast<uint8_t>(~mask);
    };
    for (int blk = 0; blk < 6; ++blk) {
      int at = ac3::g_layout.blockStartBit[blk];
      for (int ch = 0; ch < nch; ++ch) {
        // A block opens with one blksw bit per channel, then one dithflag bit per channel. With
        // two channels these are bits at + 0, 1 and at + 2, 3. Overwriting them moves no later
        // field.
        if (edit.shortBlocks & (1u << blk)) set(at + ch, true);
        if (edit.clearDither) set(at + nch + ch, false);
      }
    }
    Ac3FixCrc(f, bytes);
  }
  return true;
}
