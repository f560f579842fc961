// Arbitrary bytes as an MPEG video elementary stream, fed to the decoder the
// way the video filter feeds it. The first byte chooses the bit-reader path,
// the whole-picture check, the decode mode and the chunk size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bit_reader.h"
#include "cpu_features.h"
#include "mpeg2_decoder.h"
#include "stream_state.h"

namespace {

class Owner : public CVideoEngineOwner, public IFrameConverter {
 public:
  BYTE *GetOutputBuffer() override { return give ? output : nullptr; }
  void ConvertOutput(CMpeg2Decoder *, BYTE *const planes[3], BYTE *out) override {
    // Touch what a conversion would read first.
    if (planes[0]) out[0] = planes[0][0];
  }
  BYTE output[64] = {};
  bool give = true;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  static bool init = (InitCpuFlags(), true);
  (void)init;
  const uint8_t control = data[0];
  data++;
  size--;
  const DWORD saved_mmx = CpuHasMmx;
  CpuHasMmx = (control & 1) && saved_mmx;

  Owner owner;
  owner.give = (control & 0x40) == 0;
  HRESULT hr;
  CMpeg2Decoder decoder(&owner, &hr);
  decoder.SetConverter(&owner);
  decoder.Reset();
  decoder.SetWholePictureCheck((control >> 1) & 1);
  DecodeRequest request;
  static const DWORD kModes[4] = {7, 3, 1, 2};
  request.decode_mode = kModes[(control >> 2) & 3];
  const size_t chunk = (control & 0x30) ? (size_t{64} << ((control >> 4) & 3)) : size;

  // An exactly sized buffer: any read past the data would be reported.
  std::vector<BYTE> buffer;
  size_t read = 0, fed = 0;
  int calls = 0;
  while (calls < 4000) {
    if (fed < size) {
      const size_t n = chunk < size - fed ? chunk : size - fed;
      buffer.erase(buffer.begin(), buffer.begin() + read);
      read = 0;
      buffer.insert(buffer.end(), data + fed, data + fed + n);
      fed += n;
    } else if (read >= buffer.size()) {
      break;
    }
    std::vector<BYTE> exact(buffer.begin() + read, buffer.end());
    int status = 0;
    do {
      VideoBits.Start(exact.data(), exact.data() + exact.size());
      status = decoder.Decode(&request);
      calls++;
      if (status != DECODE_INCOMPLETE) {
        const size_t used = VideoBits.ptr > exact.data() + exact.size()
                                ? exact.size()
                                : static_cast<size_t>(VideoBits.ptr - exact.data());
        exact.erase(exact.begin(), exact.begin() + used);
        read += used;
      }
    } while (status == DECODE_PICTURE && !exact.empty() && calls < 4000);
    if (fed >= size) {
      // The end of the stream: decode the rest without the check, then show the last picture.
      decoder.SetWholePictureCheck(false);
      if (status != DECODE_PICTURE && status != DECODE_INCOMPLETE) break;
    }
  }
  decoder.OutputFrame(&request);
  CpuHasMmx = saved_mmx;
  return 0;
}
