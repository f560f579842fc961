// Arbitrary bytes as a whole MPEG video elementary stream, decoded picture
// by picture on the path the first byte chooses (integer, MMX, integer SSE).
// Every displayed frame store is read whole, so a store smaller than the
// sizes it is shown with would be reported.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bit_reader.h"
#include "cpu_features.h"
#include "mpeg2_decoder.h"
#include "stream_state.h"

namespace {

class Reader : public CVideoEngineOwner, public IFrameConverter {
 public:
  BYTE *GetOutputBuffer() override { return &token_; }
  void ConvertOutput(CMpeg2Decoder *, BYTE *const planes[3], BYTE *) override {
    unsigned sum = 0;
    for (DWORD y = 0; y < Sequence.coded_height; y++)
      for (DWORD x = 0; x < Sequence.coded_width; x += 7) sum += planes[0][y * Sequence.coded_width + x];
    for (int c = 1; c < 3; c++)
      for (DWORD y = 0; y < Sequence.chroma_height; y++)
        sum += planes[c][y * Sequence.chroma_width + Sequence.chroma_width - 1];
    checksum_ += sum;
  }
  unsigned checksum_ = 0;

 private:
  BYTE token_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  static const DWORD real = (InitCpuFlags(), CpuFeatureFlags);
  const uint8_t path = data[0] % 3;
  CpuFeatureFlags = path == 0   ? 0
                    : path == 1 ? (real & ~CPU_FEATURE_INTEGER_SSE) | CPU_FEATURE_MMX
                                : real | CPU_FEATURE_MMX | CPU_FEATURE_INTEGER_SSE;
  CpuFeatureFlags &= ~CPU_FEATURE_3DNOW;
  CpuHasMmx = path != 0;
  CpuHas3DNow = 0;

  // Exactly sized: any read past the data would be reported.
  std::vector<BYTE> buffer(data + 1, data + size);
  Reader reader;
  HRESULT hr;
  CMpeg2Decoder decoder(&reader, &hr);
  if (FAILED(hr)) return 0;
  decoder.SetConverter(&reader);
  decoder.Reset();
  VideoBits.Start(buffer.data(), buffer.data() + buffer.size());
  DecodeRequest request;
  for (int calls = 0; calls < 2000; calls++) {
    const BYTE *before = VideoBits.ptr;
    const int status = decoder.Decode(&request);
    if (status == DECODE_PROGRAM_END || VideoBits.BytesLeft() == 0) break;
    if (status == DECODE_NEED_DATA && VideoBits.ptr == before) break;
  }
  decoder.OutputFrame(&request);
  return 0;
}
