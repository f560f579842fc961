// YUV4MPEG2 files of decoded MPEG video, with what players need from the
// stream header: the frame rate, the sample aspect (from the sequence's
// display aspect and picture size, or MPEG-1's pel aspect), the field order
// and the chroma siting (MPEG-2's 4:2:0 has its chroma between the rows of
// its left column, MPEG-1's in the middle of four pixels).
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace y4m {

struct Ratio {
  int num = 0, den = 0;  // 0:0 unknown
  bool operator==(const Ratio &o) const { return num == o.num && den == o.den; }
};

// MPEG-2: aspect_ratio_information 1 is square pixels; 2, 3 and 4 give the
// display aspect 4:3, 16:9 and 2.21:1 of the width x height picture, whose
// sample aspect is that display aspect x height / width. Reserved codes: 0:0.
Ratio Mpeg2SampleAspect(unsigned aspectCode, int width, int height);
// MPEG-1: the code is the pel aspect ratio (a pel's height / width) from
// the table of ISO 11172-2, given as the nearest ratio of numbers up to 255.
Ratio Mpeg1SampleAspect(unsigned aspectCode);
Ratio SampleAspect(bool mpeg2, unsigned aspectCode, int width, int height);

// frame_rate_code 1 to 8 (23.976 to 60 frames per second); 0:0 otherwise.
Ratio MpegFrameRate(unsigned frameRateCode);
// The rate of a frame time in 100 ns units: the MPEG rates by their
// rounded frame times, else whole frames per second; 0:0 for none.
Ratio FrameRateOfFrameTime(int64_t frameTime);

enum class Fields : char { kProgressive = 'p', kTopFirst = 't', kBottomFirst = 'b', kMixed = 'm' };

// How a picture is shown: a progressive frame (every picture of a
// progressive sequence or of MPEG-1) as one; an interlaced frame with the
// field top_field_first names first; a field picture (the first of its
// pair) as the field it is.
Fields PictureFields(bool progressiveSequence, bool progressiveFrame, bool fieldPicture, bool topFirst);

enum class Chroma { k420Mpeg2, k420Jpeg, k422, k444 };

struct Format {
  int width = 0, height = 0;
  Ratio rate;
  Ratio aspect;
  Fields fields = Fields::kProgressive;
  Chroma chroma = Chroma::k420Mpeg2;

  int PlaneWidth(int p) const { return p == 0 || chroma == Chroma::k444 ? width : (width + 1) / 2; }
  int PlaneHeight(int p) const {
    return p == 0 || chroma == Chroma::k444 || chroma == Chroma::k422 ? height : (height + 1) / 2;
  }
};

// "YUV4MPEG2 W.. H.. F.. I. A.. C..\n"
std::string HeaderLine(const Format &format);

// Writes the stream to a file descriptor: the header, then each frame in
// one gathered write straight from its planes.
class Writer {
 public:
  explicit Writer(int fd) : fd_(fd) {}

  // Writes the header; false (errno set) when the write fails.
  bool Start(const Format &format);
  bool Started() const { return started_; }
  const Format &format() const { return format_; }
  // One frame: planes Y, Cb, Cr of the started format, rows `strides` apart.
  bool Frame(const uint8_t *const planes[3], const size_t strides[3]);
  // The fields of each picture as it is decoded (also those before Start):
  // when they differ from the first, Finish marks the stream mixed (Im).
  void NoteFields(Fields fields);
  Fields FirstFields() const { return noted_ ? first_ : Fields::kProgressive; }
  bool Noted() const { return noted_; }
  // Mends the header of a stream found mixed, where the output can be
  // rewritten (a file, not a pipe). False when the mending write fails.
  bool Finish();

  unsigned frames() const { return frames_; }

 private:
  bool WriteAll();

  int fd_;
  Format format_;
  bool started_ = false;
  bool noted_ = false, mixed_ = false;
  Fields first_ = Fields::kProgressive;
  size_t fieldsOffset_ = 0;  // of the I parameter's letter in the header
  unsigned frames_ = 0;
  std::vector<iovec> parts_;
};

}  // namespace y4m
