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
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bit_reader.h"
#include "cpu_features.h"
#include "mpeg2_decoder.h"
#include "output_convert.h"
#include "output_file.h"
#include "stream_state.h"
#include "y4m_writer.h"

namespace {

// The size of the pictures written, and the first other size met.
struct SizeWatch {
  DWORD width_ = 0, height_ = 0, new_width_ = 0, new_height_ = 0;
};

class Writer : public CVideoEngineOwner, public IFrameConverter, public SizeWatch {
 public:
  explicit Writer(FILE *out) : y4m_(fileno(out)) {}
  BYTE *GetOutputBuffer() override { return &token_; }
  void ConvertOutput(CMpeg2Decoder *, BYTE *const planes[3], BYTE *) override {
    const DWORD w = Sequence.horizontal_size, h = Sequence.vertical_size;
    if (!y4m_.Started()) {
      if (!y4m_.Noted()) NoteFields();
      y4m::Format f;
      f.width = int(w);
      f.height = int(h);
      f.rate = y4m::MpegFrameRate(Sequence.frame_rate_code);
      if (!f.rate.num) f.rate = {25, 1};
      f.aspect = y4m::SampleAspect(Sequence.mpeg2 != 0, Sequence.aspect_ratio_information, f.width, f.height);
      f.fields = y4m_.FirstFields();
      f.chroma = Sequence.mpeg2 ? y4m::Chroma::k420Mpeg2 : y4m::Chroma::k420Jpeg;
      if (!y4m_.Start(f)) write_failed_ = true;
      width_ = w;
      height_ = h;
    }
    if (w != width_ || h != height_) {
      if (!new_width_) new_width_ = w, new_height_ = h;
      return;  // one file, one size: the output ends at the first picture of another
    }
    const BYTE *const p[3] = {planes[0], planes[1], planes[2]};
    const size_t strides[3] = {Sequence.coded_width, Sequence.chroma_width, Sequence.chroma_width};
    if (!write_failed_ && !y4m_.Frame(p, strides)) write_failed_ = true;
    ++frames_;
  }
  // The fields of the picture whose headers were read last (the first field
  // of a pair stands for its frame).
  void NoteFields() {
    if (SecondField) return;
    const bool field = Picture.picture_structure != PICTURE_FRAME;
    y4m_.NoteFields(
        y4m::PictureFields(!Sequence.mpeg2 || Sequence.progressive_sequence, Picture.progressive_frame != 0, field,
                           field ? Picture.picture_structure == PICTURE_TOP_FIELD : Picture.top_field_first != 0));
  }
  bool Finish() { return y4m_.Finish(); }
  unsigned frames_ = 0;
  bool write_failed_ = false;

 private:
  y4m::Writer y4m_;
  BYTE token_ = 0;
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

// The input, read in order through a buffer of bounded size. The decoder
// takes a picture only once the start code after it is buffered; what it
// has not taken moves to the front and more is read behind it. The buffer
// grows only for a picture that does not fit, up to kLargest; a picture
// longer than that is decoded from what the buffer holds.
class Input {
 public:
  static constexpr size_t kRead = size_t{1} << 20;  // bytes asked for by each read
  static constexpr size_t kFirst = 4 * kRead;       // the buffer's first size
  static constexpr size_t kLargest = size_t{16} << 20;

  ~Input() {
    if (fd_ >= 0) close(fd_);
  }
  // An empty string, or why the file cannot be read.
  std::string Open(const char *path) {
    fd_ = open(path, O_RDONLY);
    if (fd_ < 0) return std::strerror(errno);
    struct stat st;
    if (fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) return "is a directory";
    if (S_ISREG(st.st_mode)) posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    Resize(kFirst);
    return "";
  }
  // Reads more when less than one read's worth is left unread, or when the
  // decoder asked for more (Wait); false on a read error (errno set).
  bool Fill() {
    if (end_ || (End() - Begin() >= static_cast<ptrdiff_t>(kRead) && !wait_)) return true;
    const size_t unread = write_ - read_;
    std::memmove(data_.get(), data_.get() + read_, unread);
    read_ = 0;
    write_ = unread;
    if (wait_ && write_ == capacity_ && capacity_ < kLargest) Resize(std::min(2 * capacity_, kLargest));
    wait_ = false;
    while (write_ < capacity_) {
      const ssize_t n = read(fd_, data_.get() + write_, std::min(capacity_ - write_, kRead));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) {
        Finish();
        break;
      }
      for (ssize_t i = std::max<ssize_t>(n - 4, 0); i < n; i++) {
        std::memmove(last_, last_ + 1, 3);
        last_[3] = data_[write_ + i];
      }
      seen_ += static_cast<size_t>(n);
      write_ += static_cast<size_t>(n);
    }
    return true;
  }
  const BYTE *Begin() const { return data_.get() + read_; }
  const BYTE *End() const { return data_.get() + write_; }
  // The decoder has taken everything before p.
  void Consume(const BYTE *p) { read_ = static_cast<size_t>(p - data_.get()); }
  // The next Fill reads more whatever is buffered.
  void Wait() { wait_ = true; }
  // The whole input is buffered (no picture's end is waited for any more).
  bool AtEnd() const { return end_; }
  // No more fits in the buffer.
  bool Full() const { return write_ - read_ == kLargest; }
  bool Empty() const { return read_ == write_; }

 private:
  void Resize(size_t capacity) {
    // Four bytes more for the sequence end code Finish may add.
    std::unique_ptr<BYTE[]> larger(new BYTE[capacity + 4]);
    if (data_) std::memcpy(larger.get(), data_.get() + read_, write_ - read_);
    write_ -= read_;
    read_ = 0;
    data_ = std::move(larger);
    capacity_ = capacity;
  }
  // A sequence end code at the end outputs the last reference picture.
  void Finish() {
    end_ = true;
    static const BYTE kSequenceEnd[4] = {0, 0, 1, 0xB7};
    if (seen_ < 4 || std::memcmp(last_, kSequenceEnd, 4) != 0) {
      std::memcpy(data_.get() + write_, kSequenceEnd, 4);
      write_ += 4;
    }
  }

  int fd_ = -1;
  std::unique_ptr<BYTE[]> data_;
  size_t capacity_ = 0, read_ = 0, write_ = 0;
  size_t seen_ = 0;    // bytes read from the file
  BYTE last_[4] = {};  // its last four
  bool end_ = false, wait_ = false;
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

const char kUsage[] =
    "usage: m2vdec IN OUT.y4m [--cpu plain|mmx|sse|3dnow] [--noavx2]\n"
    "       m2vdec IN OUT.raw --format yv12|yuy2|rgb565|rgb555|rgb24|rgb32 [--cpu ...]\n";

int Usage(const std::string &why) {
  std::fprintf(stderr, "m2vdec: %s\n%s", why.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  std::string cpu, format_name;
  bool noavx2 = false;
  static const option kOptions[] = {{"cpu", required_argument, nullptr, 'c'},    {"noavx2", no_argument, nullptr, 'n'},
                                    {"format", required_argument, nullptr, 'f'}, {"help", no_argument, nullptr, 'h'},
                                    {"version", no_argument, nullptr, 'V'},      {nullptr, 0, nullptr, 0}};
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, ":h", kOptions, nullptr)) != -1;) {
    switch (c) {
      case 'c': cpu = optarg; break;
      case 'n': noavx2 = true; break;
      case 'f': format_name = optarg; break;
      case 'h':
        std::fputs(kUsage, stdout);
        std::puts("Decodes an MPEG-1/2 video elementary stream; OUT - writes to standard output.");
        return 0;
      case 'V': std::printf("m2vdec (Tarnveil) %s\n", OV_VERSION); return 0;
      case ':': return Usage(std::string(argv[optind - 1]) + " needs a value");
      default: return Usage(std::string("unknown option ") + argv[optind - 1]);
    }
  }
  const std::vector<std::string> files(argv + optind, argv + argc);
  DWORD format = 0;
  int bpp = 0;
  if (files.size() != 2) return Usage(files.size() < 2 ? "an input and an output file are needed" : "too many files");
  if (!format_name.empty() && !ParseFormat(format_name, &format, &bpp)) return Usage("no output format " + format_name);
  if (!cpu.empty() && cpu != "plain" && cpu != "mmx" && cpu != "sse" && cpu != "3dnow")
    return Usage("no code path " + cpu);
  if (cpu.empty()) {
    InitCpuFlags();
  } else if (!ForceCpu(cpu)) {
    std::fprintf(stderr, "m2vdec: this processor cannot run the %s path\n", cpu.c_str());
    return 2;
  }
  if (noavx2) CpuHasAvx2 = 0;

  Input input;
  const std::string failure = input.Open(files[0].c_str());
  if (failure == "is a directory") {
    std::fprintf(stderr, "m2vdec: %s: is a directory\n", files[0].c_str());
    return 1;
  }
  if (!failure.empty()) {
    std::fprintf(stderr, "m2vdec: cannot open %s: %s\n", files[0].c_str(), failure.c_str());
    return 1;
  }

  // Written under a temporary name and put in place once whole.
  OutputFile output(files[1].c_str(), OutputFile::kDashIsStdout | OutputFile::kNoSync);
  FILE *out = output.Open();
  if (!out) {
    std::fprintf(stderr, "m2vdec: cannot create %s: %s\n", files[1].c_str(), std::strerror(errno));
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
  unsigned damaged = 0, slices = 0, unshown = 0, lost = 0;  // stream errors concealed
  DWORD noted = 0;
  for (;;) {
    if (!input.Fill()) {
      const int error = errno;
      output.Abandon();
      std::fprintf(stderr, "m2vdec: cannot read %s: %s\n", files[0].c_str(), std::strerror(error));
      return 1;
    }
    // Until the whole input is in, a picture waits for the start code after it.
    decoder.SetWholePictureCheck(!(input.AtEnd() || input.Full()));
    VideoBits.Start(input.Begin(), input.End());
    const BYTE *before = VideoBits.ptr;
    const int status = decoder.Decode(&request);
    if (request.decoded_picture != noted) {
      noted = request.decoded_picture;
      writer.NoteFields();
    }
    if (request.damaged_slices) ++damaged, slices += request.damaged_slices;
    if (request.missing_reference) ++unshown;
    if (request.lost_picture) ++lost;
    if (status == DECODE_UNSUPPORTED) {
      output.Abandon();
      std::fprintf(stderr, "m2vdec: %s: %s video is not decoded (4:2:0 only)\n", files[0].c_str(),
                   Sequence.chroma_format == CHROMA_444 ? "4:4:4" : "4:2:2");
      return 1;
    }
    if (status == DECODE_PROGRAM_END || writer.new_width_ || raw.new_width_) break;  // the output ends there
    if (status == DECODE_INCOMPLETE) {
      // Taken again from its start code once more is read.
      input.Consume(request.picture_start);
      input.Wait();
      continue;
    }
    input.Consume(VideoBits.ptr);
    if (status == DECODE_NEED_DATA && VideoBits.ptr == before) {
      if (input.AtEnd()) break;
      if (input.Full())
        input.Consume(input.End() - 3);  // no start code in all of it: skipped (one may begin in the last 3)
      else
        input.Wait();
    }
    if (input.AtEnd() && input.Empty()) break;
  }
  const unsigned frames = writer.frames_ + raw.frames_;
  // The output is kept only when everything decoded for it reached it.
  bool written = !writer.write_failed_ && !raw.write_failed_ && writer.Finish();
  int error = errno;
  if (written && frames > 0) {
    written = output.Finish(true);
    error = errno;
  } else {
    output.Abandon();
  }
  if (!written) {
    std::fprintf(stderr, "m2vdec: cannot write %s: %s\n", files[1].c_str(), std::strerror(error));
    return 1;
  }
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
