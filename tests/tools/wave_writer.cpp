/*
 * Builds RIFF WAVE data in memory as byte vectors, without touching the disk. Little-endian
 * helpers append single fields, RiffChunk wraps a body with its id and size, and RiffForm is
 * itself a chunk whose body opens with the form type. PcmWave nests these into a whole file, and
 * SampleBytes can supply its data.
 */
#include "wave_writer.h"

namespace testtools {

namespace {

void Put32(std::vector<uint8_t> *out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(uint8_t(v >> (8 * i)));
}
void Put16(std::vector<uint8_t> *out, uint32_t v) {
  out->push_back(uint8_t(v));
  out->push_back(uint8_t(v >> 8));
}
// Writes exactly four bytes: a short id is filled with spaces and a long one is cut.
void PutId(std::vector<uint8_t> *out, const std::string &id) {
  for (size_t i = 0; i < 4; ++i) out->push_back(uint8_t(i < id.size() ? id[i] : ' '));
}

}  // namespace

std::vector<uint8_t> RiffChunk(const std::string &id, const std::vector<uint8_t> &body,
                               std::optional<uint32_t> statedSize) {
  std::vector<uint8_t> out;
  PutId(&out, id);
  // A stated size changes only this field; the whole body still follows.
  Put32(&out, statedSize ? *statedSize : uint32_t(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  // The pad byte is not counted in the size: a 3-byte body states 3 but takes 12 bytes in all.
  if (body.size() & 1) out.push_back(0);
  return out;
}

std::vector<uint8_t> RiffForm(const std::string &type, const std::vector<uint8_t> &chunks,
                              std::optional<uint32_t> statedSize) {
  std::vector<uint8_t> body;
  PutId(&body, type);
  body.insert(body.end(), chunks.begin(), chunks.end());
  return RiffChunk("RIFF", body, statedSize);
}

std::vector<uint8_t> PcmFormat(int channels, uint32_t rate, int bits, bool withExtra, int tag) {
  std::vector<uint8_t> out;
  // Bytes per sample frame: 2 channels of 16 bits give 4, so 44100 Hz states 176400 bytes a
  // second.
  const uint32_t block = uint32_t(channels * bits / 8);
  Put16(&out, uint32_t(tag));
  Put16(&out, uint32_t(channels));
  Put32(&out, rate);
  Put32(&out, rate * block);
  Put16(&out, block);
  Put16(&out, uint32_t(bits));
  if (withExtra) Put16(&out, 0);
  return out;
}

std::vector<uint8_t> PcmWave(int channels, uint32_t rate, int bits, const std::vector<uint8_t> &data) {
  std::vector<uint8_t> chunks = RiffChunk("fmt ", PcmFormat(channels, rate, bits));
  const std::vector<uint8_t> d = RiffChunk("data", data);
  chunks.insert(chunks.end(), d.begin(), d.end());
  return RiffForm("WAVE", chunks);
}

std::vector<uint8_t> SampleBytes(const std::vector<int16_t> &samples) {
  std::vector<uint8_t> out;
  out.reserve(samples.size() * 2);
  for (int16_t s : samples) Put16(&out, uint16_t(s));
  return out;
}

}  // namespace testtools
