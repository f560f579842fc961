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
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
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

// The input, read in order through a buffer of bounded size. The decoder
// takes a picture only once the start code after it is buffered; what it
// has not taken moves to the front and more is read behind it. The buffer
// grows only for a picture that does not fit, up to kLargest; a picture
// longer than that is decoded from what the buffer holds.
class Input {
 public:
  static constexpr size_t kRead = size_t{1} << 20;       // bytes asked for by each read
  static constexpr size_t kFirst = 4 * kRead;            // the buffer's first size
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
  size_t seen_ = 0;  // bytes read from the file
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

  Input input;
  const std::string failure = input.Open(files[0].c_str());
  if (failure == "is a directory") {
    std::fprintf(stderr, "m2vdec: %s: is a directory\n", files[0].c_str());
    return 1;
  }
  if (!failure.empty()) {
    std::fprintf(stderr, "m2vdec: cannot open %s\n", files[0].c_str());
    return 1;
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
  unsigned damaged = 0, slices = 0, unshown = 0, lost = 0;  // stream errors concealed
  for (;;) {
    if (!input.Fill()) {
      const int error = errno;
      if (out != stdout) std::fclose(out);
      std::fprintf(stderr, "m2vdec: cannot read %s: %s\n", files[0].c_str(), std::strerror(error));
      return 1;
    }
    // Until the whole input is in, a picture waits for the start code after it.
    decoder.m_wholePictureCheck = input.AtEnd() || input.Full() ? 0 : 1;
    VideoBits.Start(input.Begin(), input.End());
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
