// m2vdec: decodes an MPEG-1/2 video elementary stream through the video
// engine and writes the pictures in display order as YUV4MPEG2 (4:2:0).
//
//   m2vdec IN OUT.y4m [--cpu plain|mmx|sse|3dnow] [--noavx2]
//   m2vdec IN OUT.raw --format yv12|yuy2|rgb565|rgb555|rgb24|rgb32 [--cpu ...]
//
// OUT "-" writes to standard output. --cpu forces a code path: plain (no
// MMX), mmx, sse (pavgb) or 3dnow (pavgusb; needs a processor with 3DNow!,
// for example qemu-user with an AMD model). --noavx2 keeps the integer-SSE
// path in 128-bit registers on a processor with AVX2. --format converts every picture
// through the engine's output conversion into raw frames of that format,
// top-down with rows of exactly the picture's width (RGB pixels in blue,
// green, red order; RGB 32 with a fourth byte of 0).
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bit_reader.h"
#include "cpu_features.h"
#include "mpeg2_decoder.h"
#include "output_convert.h"
#include "stream_state.h"

namespace {

// The size of the pictures written, and the first other size met.
struct SizeWatch {
  DWORD width_ = 0, height_ = 0, new_width_ = 0, new_height_ = 0;
};

class Writer : public CVideoEngineOwner, public IFrameConverter, public SizeWatch {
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
      if (!new_width_) new_width_ = w, new_height_ = h;
      return;  // one file, one size: the output ends at the first picture of another
    }
    const DWORD cw = (w + 1) / 2, ch = (h + 1) / 2;
    // One gathered write per picture, straight from the planes: rows that
    // follow each other in a plane go out as one piece.
    static const char kFrame[] = "FRAME\n";
    parts_.clear();
    parts_.push_back({const_cast<char *>(kFrame), 6});
    auto rows = [&](const BYTE *plane, DWORD stride, DWORD width, DWORD count) {
      if (stride == width) {  // the plane's rows follow each other: one piece
        parts_.push_back({const_cast<BYTE *>(plane), static_cast<size_t>(width) * count});
        return;
      }
      for (DWORD y = 0; y < count; y++) {
        BYTE *row = const_cast<BYTE *>(plane) + static_cast<size_t>(y) * stride;
        iovec &last = parts_.back();
        if (static_cast<BYTE *>(last.iov_base) + last.iov_len == row)
          last.iov_len += width;
        else
          parts_.push_back({row, width});
      }
    };
    rows(planes[0], Sequence.coded_width, w, h);
    rows(planes[1], Sequence.chroma_width, cw, ch);
    rows(planes[2], Sequence.chroma_width, cw, ch);
    std::fflush(out_);
    WriteAll(fileno(out_));
    ++frames_;
  }
  unsigned frames_ = 0;
  bool write_failed_ = false;

 private:
  // Writes every part, resuming after short writes.
  void WriteAll(int fd) {
    size_t first = 0;
    while (first < parts_.size() && !write_failed_) {
      const int count = static_cast<int>(std::min<size_t>(parts_.size() - first, IOV_MAX));
      ssize_t n = writev(fd, &parts_[first], count);
      if (n < 0) {
        write_failed_ = true;
        break;
      }
      while (first < parts_.size() && static_cast<size_t>(n) >= parts_[first].iov_len) {
        n -= static_cast<ssize_t>(parts_[first].iov_len);
        ++first;
      }
      if (first < parts_.size()) {
        parts_[first].iov_base = static_cast<BYTE *>(parts_[first].iov_base) + n;
        parts_[first].iov_len -= static_cast<size_t>(n);
      }
    }
  }

  FILE *out_;
  std::vector<iovec> parts_;
  BYTE token_ = 0;
  bool header_ = false;
};

// Raw frames through the output conversion.
class RawWriter : public CVideoEngineOwner, public IFrameConverter, public SizeWatch {
 public:
  RawWriter(FILE *out, DWORD format, int bpp) : out_(out), format_(format), bpp_(bpp) {}
  DecodeRequest *request = nullptr;

  BYTE *GetOutputBuffer() override {
    const DWORD w = Sequence.horizontal_size, h = Sequence.vertical_size;
    if (!width_) {
      width_ = w;
      height_ = h;
    }
    const LONG stride = static_cast<LONG>(w * bpp_);
    // Top-down: YV12 and YUY2 always are, RGB with a negative height.
    const size_t bytes = static_cast<size_t>(stride) * h + (format_ == OUTPUT_YV12 ? 2 * (h / 2) * (w / 2) : 0);
    buffer_.assign(bytes, 0);
    request->output_format_index = format_;
    request->output_stride = stride;
    const bool yuv = format_ == OUTPUT_YV12 || format_ == OUTPUT_YUY2;
    request->output_height = yuv ? static_cast<LONG>(h) : -static_cast<LONG>(h);
    request->output_size = static_cast<DWORD>(bytes);
    return buffer_.data();
  }
  void ConvertOutput(CMpeg2Decoder *decoder, BYTE *const planes[3], BYTE *output) override {
    if (Sequence.horizontal_size != width_ || Sequence.vertical_size != height_) {
      if (!new_width_) new_width_ = Sequence.horizontal_size, new_height_ = Sequence.vertical_size;
      return;
    }
    StandardFrameConverter().ConvertOutput(decoder, planes, output);
    if (std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size()) write_failed_ = true;
    ++frames_;
  }
  unsigned frames_ = 0;
  bool write_failed_ = false;

 private:
  FILE *out_;
  DWORD format_;
  int bpp_;
  std::vector<BYTE> buffer_;
};

bool ParseFormat(const std::string &name, DWORD *format, int *bpp) {
  static const struct {
    const char *name;
    DWORD format;
    int bpp;
  } kFormats[] = {{"yv12", OUTPUT_YV12, 1},     {"yuy2", OUTPUT_YUY2, 2},   {"rgb565", OUTPUT_RGB565, 2},
                  {"rgb555", OUTPUT_RGB555, 2}, {"rgb24", OUTPUT_RGB24, 3}, {"rgb32", OUTPUT_RGB32, 4}};
  for (const auto &f : kFormats) {
    if (name == f.name) {
      *format = f.format;
      *bpp = f.bpp;
      return true;
    }
  }
  return false;
}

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
  std::fprintf(stderr,
               "usage: m2vdec IN OUT.y4m [--cpu plain|mmx|sse|3dnow] [--noavx2]\n"
               "       m2vdec IN OUT.raw --format yv12|yuy2|rgb565|rgb555|rgb24|rgb32 [--cpu ...]\n");
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> files;
  std::string cpu, format_name;
  bool noavx2 = false;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--cpu") == 0 && i + 1 < argc) {
      cpu = argv[++i];
    } else if (std::strcmp(argv[i], "--noavx2") == 0) {
      noavx2 = true;
    } else if (std::strcmp(argv[i], "--format") == 0 && i + 1 < argc) {
      format_name = argv[++i];
    } else {
      files.push_back(argv[i]);
    }
  }
  DWORD format = 0;
  int bpp = 0;
  if (files.size() != 2 || (!format_name.empty() && !ParseFormat(format_name, &format, &bpp))) return Usage();
  if (cpu.empty()) {
    InitCpuFlags();
  } else if (!ForceCpu(cpu)) {
    std::fprintf(stderr, "m2vdec: this processor cannot run the %s path\n", cpu.c_str());
    return 2;
  }
  if (noavx2) CpuHasAvx2 = 0;

  FILE *in = std::fopen(files[0].c_str(), "rb");
  if (!in) {
    std::fprintf(stderr, "m2vdec: cannot open %s\n", files[0].c_str());
    return 1;
  }
  // Read straight into the buffer (not zero-filled first, and without a
  // buffer of stdio's in between), which grows when the file turns out
  // longer (a pipe has no size).
  long size = 0;
  if (std::fseek(in, 0, SEEK_END) == 0) {
    size = std::ftell(in);
    std::rewind(in);
  }
  std::setvbuf(in, nullptr, _IONBF, 0);
  // One byte more than the file holds, so that reading it whole needs no growth.
  size_t capacity = size > 0 ? static_cast<size_t>(size) + 5 : size_t{1} << 16, have = 0;
  std::unique_ptr<BYTE[]> data(new BYTE[capacity]);
  for (size_t n; (n = std::fread(data.get() + have, 1, capacity - have - 4, in)) > 0;) {
    have += n;
    if (have + 4 == capacity) {
      std::unique_ptr<BYTE[]> larger(new BYTE[2 * capacity]);
      std::memcpy(larger.get(), data.get(), have);
      data = std::move(larger);
      capacity *= 2;
    }
  }
  std::fclose(in);
  // A sequence end code at the end outputs the last reference picture (4
  // bytes are kept free for it).
  static const BYTE kSequenceEnd[4] = {0, 0, 1, 0xB7};
  if (have < 4 || std::memcmp(data.get() + have - 4, kSequenceEnd, 4) != 0) {
    std::memcpy(data.get() + have, kSequenceEnd, 4);
    have += 4;
  }

  FILE *out = files[1] == "-" ? stdout : std::fopen(files[1].c_str(), "wb");
  if (!out) {
    std::fprintf(stderr, "m2vdec: cannot create %s\n", files[1].c_str());
    return 1;
  }
  Writer writer(out);
  RawWriter raw(out, format, bpp);
  DecodeRequest request;
  raw.request = &request;
  CVideoEngineOwner *owner = format_name.empty() ? static_cast<CVideoEngineOwner *>(&writer) : &raw;
  HRESULT hr;
  CMpeg2Decoder decoder(owner, &hr);
  if (FAILED(hr)) {
    std::fprintf(stderr, "m2vdec: out of memory\n");
    return 1;
  }
  if (format_name.empty()) {
    decoder.SetConverter(&writer);
  } else {
    decoder.SetConverter(&raw);
  }
  decoder.Reset();
  VideoBits.Start(data.get(), data.get() + have);
  unsigned damaged = 0, slices = 0, unshown = 0, lost = 0;  // stream errors concealed
  for (;;) {
    const BYTE *before = VideoBits.ptr;
    const int status = decoder.Decode(&request);
    if (request.damaged_slices) ++damaged, slices += request.damaged_slices;
    if (request.missing_reference) ++unshown;
    if (request.lost_picture) ++lost;
    if (status == DECODE_UNSUPPORTED) {
      if (out != stdout) std::fclose(out);
      std::fprintf(stderr, "m2vdec: %s: %s video is not decoded (4:2:0 only)\n", files[0].c_str(),
                   Sequence.chroma_format == CHROMA_444 ? "4:4:4" : "4:2:2");
      return 1;
    }
    if (status == DECODE_PROGRAM_END || writer.new_width_ || raw.new_width_) break;  // the output ends there
    if (status == DECODE_NEED_DATA && VideoBits.ptr == before) break;
    if (VideoBits.BytesLeft() == 0) break;
  }
  const bool closed = out == stdout ? std::fflush(out) == 0 : std::fclose(out) == 0;
  if (!closed || writer.write_failed_ || raw.write_failed_) {
    std::fprintf(stderr, "m2vdec: cannot write %s\n", files[1].c_str());
    return 1;
  }
  const unsigned frames = writer.frames_ + raw.frames_;
  std::fprintf(stderr, "m2vdec: %u pictures\n", frames);
  if (damaged || unshown || lost)
    std::fprintf(stderr,
                 "m2vdec: %s: stream errors: %u slices in %u pictures do not decode, %u pictures lost with their "
                 "headers, %u not shown for a lost reference\n",
                 files[0].c_str(), slices, damaged, lost, unshown);
  if (frames == 0) {
    std::fprintf(stderr, "m2vdec: %s: no picture could be decoded\n", files[0].c_str());
    return 1;
  }
  const SizeWatch &sized = format_name.empty() ? static_cast<const SizeWatch &>(writer) : raw;
  if (sized.new_width_) {
    // One output holds pictures of one size: it ends where the size changes.
    std::fprintf(stderr,
                 "m2vdec: %s: the picture size changes from %ux%u to %ux%u after picture %u; later pictures are not "
                 "written\n",
                 files[0].c_str(), unsigned(sized.width_), unsigned(sized.height_), unsigned(sized.new_width_),
                 unsigned(sized.new_height_), frames);
    return 1;
  }
  return 0;
}
