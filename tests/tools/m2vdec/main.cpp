// m2vdec: decodes an MPEG-1/2 video elementary stream through the video
// engine and writes the pictures in display order as YUV4MPEG2 (4:2:0).
//
//   m2vdec IN OUT.y4m [--cpu plain|mmx|sse|3dnow]
//
// OUT "-" writes to standard output. --cpu forces a code path: plain (no
// MMX), mmx, sse (pavgb) or 3dnow (pavgusb; needs a processor with 3DNow!,
// for example qemu-user with an AMD model).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bit_reader.h"
#include "cpu_features.h"
#include "mpeg2_decoder.h"
#include "stream_state.h"

namespace {

class Writer : public CVideoEngineOwner, public IFrameConverter {
 public:
  explicit Writer(FILE *out) : out_(out) {}
  BYTE *GetOutputBuffer() override { return &token_; }
  void ConvertOutput(CMpeg2Decoder *, BYTE *const planes[3], BYTE *) override {
    const DWORD w = Sequence.horizontal_size, h = Sequence.vertical_size;
    if (!header_) {
      static const int rates[9][2] = {{25, 1},       {24000, 1001}, {24, 1},
                                      {25, 1},       {30000, 1001}, {30, 1},
                                      {50, 1},       {60000, 1001}, {60, 1}};
      const DWORD code = Sequence.frame_rate_code < 9 ? Sequence.frame_rate_code : 0;
      std::fprintf(out_, "YUV4MPEG2 W%u H%u F%d:%d Ip A1:1 C420jpeg\n", static_cast<unsigned>(w),
                   static_cast<unsigned>(h), rates[code][0], rates[code][1]);
      header_ = true;
      width_ = w;
      height_ = h;
    }
    if (w != width_ || h != height_) {
      ++size_changes_;
      return;  // one stream, one size: later sizes are not written
    }
    const DWORD cw = (w + 1) / 2, ch = (h + 1) / 2;
    // One write per picture.
    frame_.resize(6 + static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch);
    BYTE *at = frame_.data();
    std::memcpy(at, "FRAME\n", 6);
    at += 6;
    for (DWORD y = 0; y < h; y++, at += w) std::memcpy(at, planes[0] + y * Sequence.coded_width, w);
    for (int c = 1; c < 3; c++)
      for (DWORD y = 0; y < ch; y++, at += cw) std::memcpy(at, planes[c] + y * Sequence.chroma_width, cw);
    std::fwrite(frame_.data(), 1, frame_.size(), out_);
    ++frames_;
  }
  unsigned frames_ = 0, size_changes_ = 0;

 private:
  FILE *out_;
  std::vector<BYTE> frame_;
  BYTE token_ = 0;
  bool header_ = false;
  DWORD width_ = 0, height_ = 0;
};

bool ForceCpu(const std::string &path) {
  InitCpuFlags();
  const DWORD real = DetectCpuFeatures();
  DWORD flags = CpuFeatureFlags & ~(CPU_FEATURE_MMX | CPU_FEATURE_3DNOW | CPU_FEATURE_INTEGER_SSE);
  if (path == "plain") {
  } else if (path == "mmx") {
    flags |= CPU_FEATURE_MMX;
  } else if (path == "sse") {
    if (!(real & CPU_FEATURE_INTEGER_SSE)) return false;
    flags |= CPU_FEATURE_MMX | CPU_FEATURE_INTEGER_SSE;
  } else if (path == "3dnow") {
    if (!(real & CPU_FEATURE_3DNOW)) return false;
    flags |= CPU_FEATURE_MMX | CPU_FEATURE_3DNOW;
  } else {
    return false;
  }
  CpuFeatureFlags = flags;
  CpuHasMmx = (flags & CPU_FEATURE_MMX) ? 1 : 0;
  CpuHas3DNow = (flags & CPU_FEATURE_3DNOW) ? 1 : 0;
  return true;
}

int Usage() {
  std::fprintf(stderr, "usage: m2vdec IN OUT.y4m [--cpu plain|mmx|sse|3dnow]\n");
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> files;
  std::string cpu;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--cpu") == 0 && i + 1 < argc) {
      cpu = argv[++i];
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.size() != 2) return Usage();
  if (cpu.empty()) {
    InitCpuFlags();
  } else if (!ForceCpu(cpu)) {
    std::fprintf(stderr, "m2vdec: this processor cannot run the %s path\n", cpu.c_str());
    return 2;
  }

  FILE *in = std::fopen(files[0].c_str(), "rb");
  if (!in) {
    std::fprintf(stderr, "m2vdec: cannot open %s\n", files[0].c_str());
    return 1;
  }
  std::vector<BYTE> data;
  BYTE chunk[1 << 16];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) data.insert(data.end(), chunk, chunk + n);
  std::fclose(in);
  // A sequence end code at the end outputs the last reference picture.
  static const BYTE kSequenceEnd[4] = {0, 0, 1, 0xB7};
  if (data.size() < 4 || std::memcmp(&data[data.size() - 4], kSequenceEnd, 4) != 0) {
    data.insert(data.end(), kSequenceEnd, kSequenceEnd + 4);
  }

  FILE *out = files[1] == "-" ? stdout : std::fopen(files[1].c_str(), "wb");
  if (!out) {
    std::fprintf(stderr, "m2vdec: cannot create %s\n", files[1].c_str());
    return 1;
  }
  Writer writer(out);
  HRESULT hr;
  CMpeg2Decoder decoder(&writer, &hr);
  if (FAILED(hr)) {
    std::fprintf(stderr, "m2vdec: out of memory\n");
    return 1;
  }
  decoder.SetConverter(&writer);
  decoder.Reset();
  VideoBits.Start(data.data(), data.data() + data.size());
  DecodeRequest request;
  for (;;) {
    const BYTE *before = VideoBits.ptr;
    const int status = decoder.Decode(&request);
    if (status == DECODE_PROGRAM_END) break;
    if (status == DECODE_NEED_DATA && VideoBits.ptr == before) break;
    if (VideoBits.BytesLeft() == 0) break;
  }
  if (out != stdout) std::fclose(out);
  if (writer.size_changes_) {
    std::fprintf(stderr, "m2vdec: %u pictures of another size were not written\n", writer.size_changes_);
  }
  std::fprintf(stderr, "m2vdec: %u pictures\n", writer.frames_);
  return 0;
}
