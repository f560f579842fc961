// What the video stream's headers say about showing its pictures, which the
// decoded frames do not carry: the sample aspect, the chroma format and the
// field order, from the sequence header the scan kept and the coding
// extension of the first picture.
#pragma once

#include <string>

#include "program_stream.h"
#include "y4m_writer.h"

namespace host {

struct VideoHints {
  bool known = false;  // a sequence header was read
  bool mpeg2 = false;
  int width = 0, height = 0;
  unsigned aspectCode = 0;
  unsigned chromaFormat = 1;  // 1 4:2:0, 2 4:2:2, 3 4:4:4
  y4m::Fields fields = y4m::Fields::kProgressive;  // of the first picture

  y4m::Ratio SampleAspect() const {
    return known ? y4m::SampleAspect(mpeg2, aspectCode, width, height) : y4m::Ratio{};
  }
};

// Reads the hints of the stream's video: the sequence header from the scan,
// the first picture's coding extension from the first video units (the
// stream is rewound after).
VideoHints ReadVideoHints(ProgramStream *stream);

// "4:2:0", "4:2:2" or "4:4:4".
const char *ChromaFormatName(unsigned chromaFormat);

}  // namespace host
