// Random valid MPEG audio Layer I and II frames.
#include "mpeg_audio_writer.h"

#include <algorithm>
#include <sstream>
#include <string>

namespace testtools {

namespace {

int BitRate(const MpegFrameSpec &s) {
  static const int kLayer2[] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
  static const int kLowLayer1[] = {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256};
  static const int kLowLayer2[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  if (s.bitRateIndex < 1 || s.bitRateIndex > 14) return 0;
  int i = s.bitRateIndex - 1;
  if (!s.lowRate) return s.layer == 1 ? 32 * s.bitRateIndex : kLayer2[i];
  return s.layer == 1 ? kLowLayer1[i] : kLowLayer2[i];
}

int Channels(const MpegFrameSpec &s) { return s.mode == 3 ? 1 : 2; }

// A Layer II allocation table: per subband the allocation bits and the steps
// of each allocation value (0 = none).
struct Table {
  // A row's allocation value indexes steps[sb] directly. Each row in the tables below fills 2^nbal
  // entries counting the leading 0, so any index drawn from it fits in nbal bits.
  int sblimit = 0;
  int nbal[32] = {};
  std::vector<int> steps[32];
};

// Rows as "first-subband nbal: steps...", one per line.
Table MakeTable(int sblimit, const char *rows) {
  Table t;
  t.sblimit = sblimit;
  std::istringstream in(rows);
  std::string line;
  std::vector<std::pair<int, std::pair<int, std::vector<int>>>> parsed;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    int first, bits;
    char colon;
    if (!(l >> first >> bits >> colon)) continue;
    // The leading 0 stands for allocation 0, so the first listed step count lands at index 1.
    std::vector<int> st{0};
    for (int v; l >> v;) st.push_back(v);
    parsed.push_back({first, {bits, st}});
  }
  for (size_t r = 0; r < parsed.size(); ++r) {
    // A row applies up to the next row's first subband, and the last row up to sblimit. With
    // sblimit 8, kLowBitRateRows gives subbands 0-1 four bits and 2-7 three.
    int last = r + 1 < parsed.size() ? parsed[r + 1].first : sblimit;
    for (int sb = parsed[r].first; sb < last && sb < sblimit; ++sb) {
      t.nbal[sb] = parsed[r].second.first;
      t.steps[sb] = parsed[r].second.second;
    }
  }
  return t;
}

const char *kHighRows =
    "0 4: 3 7 15 31 63 127 255 511 1023 2047 4095 8191 16383 32767 65535\n"
    "3 4: 3 5 7 9 15 31 63 127 255 511 1023 2047 4095 8191 65535\n"
    "11 3: 3 5 7 9 15 31 65535\n"
    "23 2: 3 5 65535\n";
const char *kLowBitRateRows =
    "0 4: 3 5 9 15 31 63 127 255 511 1023 2047 4095 8191 16383 32767\n"
    "2 3: 3 5 9 15 31 63 127\n";
const char *kLowRateRows =
    "0 4: 3 5 7 9 15 31 63 127 255 511 1023 2047 4095 8191 16383\n"
    "4 3: 3 5 9 15 31 63 127\n"
    "11 2: 3 5 9\n";

Table Layer2Table(const MpegFrameSpec &s) {
  if (s.lowRate) return MakeTable(30, kLowRateRows);
  // The table depends on the rate per channel. At 44100 Hz, 96 kbit/s stereo is 48 each and gets 8
  // subbands, 160 is 80 each and gets 27, and 192 is 96 each and gets 30.
  int perChannel = BitRate(s) / Channels(s);
  int rate = MpegSampleRate(s);
  if (perChannel <= 48) return MakeTable(rate == 32000 ? 12 : 8, kLowBitRateRows);
  if (rate == 48000 || perChannel <= 80) return MakeTable(27, kHighRows);
  return MakeTable(30, kHighRows);
}

// Codeword bits per granule (Layer II) for a step count.
int GranuleBits(int steps) {
  // For 3, 5 and 9 steps, three samples share one codeword: 27 combinations fit 5 bits, 125 fit 7
  // and 729 fit 10. Other counts code each sample alone, so 7 steps take 3 * 3 = 9 bits.
  if (steps == 3) return 5;
  if (steps == 5) return 7;
  if (steps == 9) return 10;
  int bits = 0;
  while ((1 << bits) < steps + 1) ++bits;
  return 3 * bits;
}

// Packs bits most significant first. A zero byte is appended at each byte boundary and bits are
// only set in it, so an unfinished last byte ends in zeros.
class BitWriter {
 public:
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (pos_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= 0x80 >> (pos_ % 8);
      ++pos_;
    }
  }
  size_t Bits() const { return pos_; }
  std::vector<uint8_t> &Bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t pos_ = 0;
};

// The CRC-16 register (0x8005) after bits [from, to) of data.
uint16_t CrcBits(unsigned crc, const std::vector<uint8_t> &data, size_t from, size_t to) {
  // Bits are read in BitWriter's order. The register is passed in and returned, so a check over
  // separate ranges can be chained.
  for (size_t b = from; b < to; ++b) {
    unsigned bit = (data[b / 8] >> (7 - b % 8)) & 1;
    unsigned top = (crc >> 15) & 1;
    crc = (crc << 1) & 0xFFFF;
    if (bit != top) crc ^= 0x8005;
  }
  return static_cast<uint16_t>(crc);
}

bool HeaderValid(const MpegFrameSpec &s) {
  if (s.layer < 1 || s.layer > 2 || BitRate(s) == 0 || s.sampleRateIndex < 0 || s.sampleRateIndex > 2) return false;
  // Layer II at the full sampling rates does not allow every rate with every mode: single channel
  // stops at 192 kbit/s, and two channels exclude 32, 48, 56 and 80.
  if (s.layer == 2 && !s.lowRate) {
    int br = BitRate(s);
    if (s.mode == 3 && br > 192) return false;
    if (s.mode != 3 && (br == 32 || br == 48 || br == 56 || br == 80)) return false;
  }
  return true;
}

}  // namespace

int MpegSampleRate(const MpegFrameSpec &s) {
  static const int kRates[] = {44100, 48000, 32000};
  if (s.sampleRateIndex < 0 || s.sampleRateIndex > 2) return 0;
  // The shift halves the rate for the low-rate variant, so 44100 becomes 22050.
  return kRates[s.sampleRateIndex] >> s.lowRate;
}

int MpegFrameSamples(const MpegFrameSpec &s) { return s.layer == 1 ? 384 : 1152; }

size_t MpegFrameLength(const MpegFrameSpec &s) {
  if (!HeaderValid(s)) return 0;
  long long bps = BitRate(s) * 1000LL;
  int rate = MpegSampleRate(s);
  if (s.layer == 1) return static_cast<size_t>((12 * bps / rate + (s.padding ? 1 : 0)) * 4);
  return static_cast<size_t>(144 * bps / rate + (s.padding ? 1 : 0));
}

std::vector<uint8_t> MpegHeaderBytes(const MpegFrameSpec &s) {
  BitWriter w;
  w.Put(0xFFF, 12);
  w.Put(s.lowRate ? 0 : 1, 1);
  w.Put(4 - s.layer, 2);
  w.Put(s.crc ? 0 : 1, 1);
  w.Put(s.bitRateIndex, 4);
  w.Put(s.sampleRateIndex, 2);
  w.Put(s.padding ? 1 : 0, 1);
  w.Put(0, 1);
  w.Put(s.mode, 2);
  w.Put(s.modeExtension, 2);
  w.Put(0, 4);  // copyright, original, emphasis
  return w.Bytes();
}

// Draws the allocation first, trims it to the frame length, then writes the fields in stream
// order. Returns an empty vector for an invalid header or a frame too short for its side
// information; sideEnd is left untouched then, and otherwise receives a bit offset, not bytes.
std::vector<uint8_t> WriteMpegFrame(const MpegFrameSpec &s, std::mt19937 &rng, size_t *sideEnd) {
  size_t length = MpegFrameLength(s);
  if (!length) return {};
  const int channels = Channels(s);
  const bool layer1 = s.layer == 1;
  Table table;
  int sblimit = 32;
  if (!layer1) {
    table = Layer2Table(s);
    sblimit = table.sblimit;
  }
  int bound = sblimit;
  // In joint stereo, subbands from bound up share one allocation and one set of samples. Extension
  // 0 gives bound 4 and extension 3 gives 16, capped at sblimit.
  if (s.mode == 1) bound = std::min(sblimit, 4 * s.modeExtension + 4);

  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // alloc[ch][sb]: Layer I allocation 0..14, Layer II index into steps.
  int alloc[2][32] = {};
  for (int sb = 0; sb < sblimit; ++sb) {
    for (int ch = 0; ch < channels; ++ch) {
      if (ch == 1 && sb >= bound) {
        // The copy makes coded() true for both channels, because a shared subband still carries
        // scale factors for each channel.
        alloc[1][sb] = alloc[0][sb];
        continue;
      }
      if (unit(rng) >= s.fill) continue;
      int count = layer1 ? 15 : static_cast<int>(table.steps[sb].size());
      alloc[ch][sb] = std::uniform_int_distribution<int>(1, count - 1)(rng);
    }
  }
  int scfsi[2][32] = {};
  for (int ch = 0; ch < channels; ++ch)
    for (int sb = 0; sb < sblimit; ++sb) scfsi[ch][sb] = std::uniform_int_distribution<int>(0, 3)(rng);

  auto coded = [&](int ch, int sb) { return alloc[ch][sb] != 0; };
  auto scaleFactorCount = [&](int ch, int sb) {
    if (layer1) return 1;
    // Selector 0 sends three scale factors, 2 sends one, and 1 and 3 send two.
    return scfsi[ch][sb] == 0 ? 3 : scfsi[ch][sb] == 2 ? 1 : 2;
  };
  auto sampleBits = [&](int sb, int a) { return layer1 ? 12 * (a + 1) : 12 * GranuleBits(table.steps[sb][a]); };
  // This sum must match field by field what is written below, or the frame would overrun its
  // length. Shared subbands count allocation and samples once, but selectors and scale factors per
  // channel.
  auto totalBits = [&]() {
    size_t bits = 32 + (s.crc ? 16 : 0);
    for (int sb = 0; sb < sblimit; ++sb) {
      int nbal = layer1 ? 4 : table.nbal[sb];
      bits += (sb < bound ? channels : 1) * nbal;
      for (int ch = 0; ch < channels; ++ch) {
        if (!coded(ch, sb)) continue;
        bits += (layer1 ? 0 : 2) + 6 * scaleFactorCount(ch, sb);
        if (sb < bound || ch == 0) bits += sampleBits(sb, alloc[ch][sb]);
      }
    }
    return bits;
  };
  // Drop allocations at random until the frame holds everything (a frame
  // too short for its own side information cannot be written).
  {
    int saved[2][32];
    std::copy(&alloc[0][0], &alloc[0][0] + 64, &saved[0][0]);
    std::fill(&alloc[0][0], &alloc[0][0] + 64, 0);
    if (totalBits() > length * 8) return {};
    std::copy(&saved[0][0], &saved[0][0] + 64, &alloc[0][0]);
  }
  while (totalBits() > length * 8) {
    int sb = std::uniform_int_distribution<int>(0, sblimit - 1)(rng);
    int ch = std::uniform_int_distribution<int>(0, channels - 1)(rng);
    // A shared subband is dropped through channel 0 and its mirror cleared with it, which keeps
    // both channels equal above bound.
    if (sb >= bound) ch = 0;
    if (!alloc[ch][sb]) continue;
    alloc[ch][sb] = 0;
    if (sb >= bound && channels == 2) alloc[1][sb] = 0;
  }

  BitWriter w;
  std::vector<uint8_t> header = MpegHeaderBytes(s);
  for (uint8_t b : header) w.Put(b, 8);
  if (s.crc) w.Put(0, 16);  // filled in below
  size_t crcFrom = 32 + (s.crc ? 16 : 0);
  for (int sb = 0; sb < sblimit; ++sb) {
    int nbal = layer1 ? 4 : table.nbal[sb];
    for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) w.Put(alloc[ch][sb], nbal);
  }
  if (!layer1)
    for (int sb = 0; sb < sblimit; ++sb)
      for (int ch = 0; ch < channels; ++ch)
        if (coded(ch, sb)) w.Put(scfsi[ch][sb], 2);
  // The protected range ends here, after the allocation and, in Layer II, the selectors.
  size_t crcTo = w.Bits();
  if (sideEnd) *sideEnd = crcTo;
  // Index 63 is not a legal scale factor, and lower indices are louder. s.loudest must not exceed
  // 62.
  std::uniform_int_distribution<int> scale(s.loudest, 62);
  for (int sb = 0; sb < sblimit; ++sb)
    for (int ch = 0; ch < channels; ++ch)
      if (coded(ch, sb))
        for (int i = scaleFactorCount(ch, sb); i > 0; --i) w.Put(scale(rng), 6);

  // A code of a value 0..steps - 1; extremes draw only the outermost values.
  auto value = [&](int steps) {
    if (s.extremes) return (rng() & 1) ? steps - 1 : 0;
    return std::uniform_int_distribution<int>(0, steps - 1)(rng);
  };
  for (int gr = 0; gr < 12; ++gr) {
    for (int sb = 0; sb < sblimit; ++sb) {
      for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) {
        int a = alloc[ch][sb];
        if (!a) continue;
        if (layer1) {
          // Allocation 1 gives 3 values in 2 bits and allocation 14 gives 32767 in 15, so the
          // all-ones code is never drawn.
          w.Put(value((2 << a) - 1), a + 1);
          continue;
        }
        int steps = table.steps[sb][a];
        int bits = GranuleBits(steps);
        if (steps == 3 || steps == 5 || steps == 9) {
          // Three samples become the digits of one number in base steps. For 3 steps the largest
          // is 2 + 3 * (2 + 3 * 2) = 26, which fits 5 bits.
          uint32_t code = value(steps) + steps * (value(steps) + steps * value(steps));
          w.Put(code, bits);
        } else {
          for (int i = 0; i < 3; ++i) w.Put(value(steps), bits / 3);
        }
      }
    }
  }
  // Ancillary data up to the frame's length.
  while (w.Bits() % 8) w.Put(rng() & 1, 1);
  // The trimming kept the content within length, so filling whole bytes ends exactly there.
  while (w.Bytes().size() < length) {
    uint8_t b = static_cast<uint8_t>(rng());
    if (s.syncLikeAncillary && (rng() & 1)) b = 0xFF;
    w.Put(b, 8);
  }
  std::vector<uint8_t> frame = w.Bytes();
  if (s.crc) {
    // The check covers the header from its bit-rate field and the side
    // information before the scale factors.
    uint16_t crc = CrcBits(CrcBits(0xFFFF, frame, 16, 32), frame, crcFrom, crcTo);
    // The CRC sits right after the four header bytes, high byte first, replacing the zeros written
    // earlier.
    frame[4] = static_cast<uint8_t>(crc >> 8);
    frame[5] = static_cast<uint8_t>(crc);
  }
  return frame;
}

}  // namespace testtools
