// What the video stream's headers say about showing its pictures, which the
// decoded frames do not carry: the sample aspect, the chroma format and the
// field order, from the sequence header the scan kept and the coding
// extension of the first picture.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "program_stream.h"
#include "y4m_writer.h"

namespace host {

// The field order of every picture, seen as the video units go by to the
// decoder, so that a stream whose order changes is written as mixed (Im):
// the source's thread sees the units, the sink asks once the stream ended.
class FieldWatch {
 public:
  explicit FieldWatch(bool progressiveSequence) : progressiveSequence_(progressiveSequence) {}
  // Video payload, in stream order (a start code may be split between two).
  void See(const uint8_t *p, size_t n);
  bool Saw(y4m::Fields fields) const { return (seen_.load(std::memory_order_acquire) & Bit(fields)) != 0; }

 private:
  static unsigned Bit(y4m::Fields f) {
    return f == y4m::Fields::kTopFirst ? 1u : f == y4m::Fields::kBottomFirst ? 2u : 4u;
  }

  std::atomic<unsigned> seen_{0};
  bool progressiveSequence_;
  unsigned firstField_ = 0;           // the structure of a first field whose second is still to come
  static constexpr size_t kKept = 8;  // a code and its five bytes, less one
  void Scan(const uint8_t *p, size_t n, size_t starts);

  uint8_t kept_[kKept];  // the last bytes seen
  size_t keptSize_ = 0;
};

struct VideoHints {
  bool known = false;  // a sequence header was read
  bool mpeg2 = false;
  int width = 0, height = 0;
  unsigned aspectCode = 0;
  unsigned chromaFormat = 1;                       // 1 4:2:0, 2 4:2:2, 3 4:4:4
  y4m::Fields fields = y4m::Fields::kProgressive;  // of the first picture
  std::shared_ptr<const FieldWatch> watch;         // every picture's, as the stream plays

  y4m::Ratio SampleAspect() const { return known ? y4m::SampleAspect(mpeg2, aspectCode, width, height) : y4m::Ratio{}; }
};

// Reads the hints of the stream's video: the sequence header from the scan,
// the first picture's coding extension from the first video units (the
// stream is rewound after). From then on the stream's video units go by the
// hints' field watch.
VideoHints ReadVideoHints(ProgramStream *stream);

// "4:2:0", "4:2:2" or "4:4:4".
const char *ChromaFormatName(unsigned chromaFormat);

}  // namespace host
