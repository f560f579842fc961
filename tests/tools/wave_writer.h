// Writes RIFF WAVE files for tests from the format's description: chunks of
// any id, body and stated size, so that bad-input tables can state sizes
// that lie.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testtools {

// One chunk: id, 32-bit size (the body's length unless given), body, and a
// pad byte after an odd body.
std::vector<uint8_t> RiffChunk(const std::string &id, const std::vector<uint8_t> &body,
                               std::optional<uint32_t> statedSize = std::nullopt);
// "RIFF", its size, the form type and the chunks.
std::vector<uint8_t> RiffForm(const std::string &type, const std::vector<uint8_t> &chunks,
                              std::optional<uint32_t> statedSize = std::nullopt);
// A PCM "fmt " body: 16 bytes, or 18 with a zero cbSize when withExtra.
std::vector<uint8_t> PcmFormat(int channels, uint32_t rate, int bits, bool withExtra = false, int tag = 1);
// A whole PCM WAVE file: "fmt " then "data".
std::vector<uint8_t> PcmWave(int channels, uint32_t rate, int bits, const std::vector<uint8_t> &data);
// Little-endian bytes of 16-bit samples.
std::vector<uint8_t> SampleBytes(const std::vector<int16_t> &samples);

}  // namespace testtools
