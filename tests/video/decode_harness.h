// A small driver for the video engine in tests: it buffers stream bytes,
// runs decode steps the way the video filter does (dropping the data up to
// the cursor after statuses 0, 2, 8, 16 and 64), hands out output buffers and
// records which frame store each conversion took.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bit_reader.h"
#include "cpu_features.h"
#include "mpeg2_decoder.h"
#include "stream_state.h"

class DecodeHarness : public CVideoEngineOwner, public IFrameConverter {
 public:
  DecodeHarness() {
    HRESULT hr = E_FAIL;
    decoder = std::make_unique<CMpeg2Decoder>(this, &hr);
    decoder->SetConverter(this);
    decoder->Reset();
  }

  BYTE *GetOutputBuffer() override {
    if (!give_buffers) return nullptr;
    buffers_given++;
    return output;
  }

  // Records the role of the converted store: 'N' newest reference, 'O' older
  // reference, 'B' the B store; '?' for anything else.
  void ConvertOutput(CMpeg2Decoder *, BYTE *const planes[3], BYTE *out) override {
    char role = '?';
    if (planes[0] == FrameNewest[0])
      role = 'N';
    else if (planes[0] == FrameOlder[0])
      role = 'O';
    else if (planes[0] == FrameB[0])
      role = 'B';
    conversions += role;
    lumas.push_back(planes[0] ? planes[0][0] : -1);
    if (out != output) conversions += '!';
    if (fault_in_conversion) RaiseDecodeFault();
  }

  void Append(const std::vector<BYTE> &data) { buffer.insert(buffer.end(), data.begin(), data.end()); }
  size_t Buffered() const { return buffer.size() - read; }

  // One decode call over what is buffered.
  int Step() {
    const BYTE *base = buffer.data();
    VideoBits.Start(base + read, base + buffer.size());
    const int status = decoder->Decode(&request);
    if (status != DECODE_INCOMPLETE) {
      size_t at = VideoBits.ptr >= base ? static_cast<size_t>(VideoBits.ptr - base) : read;
      read = at > buffer.size() ? buffer.size() : at;
    }
    return status;
  }

  // Decode steps until one returns a status other than 0 (at most limit calls);
  // the statuses in order.
  std::vector<int> Run(int limit = 1000) {
    std::vector<int> statuses;
    while (limit-- > 0) {
      const int s = Step();
      statuses.push_back(s);
      if (s != DECODE_PICTURE) break;
    }
    return statuses;
  }

  std::unique_ptr<CMpeg2Decoder> decoder;
  DecodeRequest request;
  std::vector<BYTE> buffer;
  size_t read = 0;
  BYTE output[16] = {};
  bool give_buffers = true;
  bool fault_in_conversion = false;
  int buffers_given = 0;
  std::string conversions;
  std::vector<int> lumas;
};

// Selects the word path (MMX) or the byte path for the life of the object.
class PathScope {
 public:
  explicit PathScope(bool word) : saved_(CpuHasMmx) { CpuHasMmx = word ? 1 : 0; }
  ~PathScope() { CpuHasMmx = saved_; }

 private:
  DWORD saved_;
};
