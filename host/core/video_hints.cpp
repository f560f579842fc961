#include "video_hints.h"

#include <cstring>

namespace host {

namespace {

// The bytes after the first extension start code with the given id in
// [p, end) (at least `need` of them), or null.
const uint8_t *FindExtension(const uint8_t *p, const uint8_t *end, unsigned id, size_t need) {
  for (; end - p >= ptrdiff_t(4 + need); ++p)
    if (p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xB5 && (p[4] >> 4) == id) return p + 4;
  return nullptr;
}

}  // namespace

VideoHints ReadVideoHints(ProgramStream *stream) {
  VideoHints h;
  const StreamInfo &info = stream->Info();
  const std::vector<uint8_t> &seq = info.sequenceHeader;
  if (!info.hasVideo || seq.size() < 12) return h;
  h.known = true;
  h.mpeg2 = info.mpeg2Video;
  h.width = info.width;
  h.height = info.height;
  h.aspectCode = seq[7] >> 4;
  if (!h.mpeg2) return h;  // MPEG-1: progressive 4:2:0
  bool progressiveSequence = false;
  if (const uint8_t *e = FindExtension(seq.data(), seq.data() + seq.size(), 1, 2)) {
    progressiveSequence = (e[1] >> 3) & 1;
    h.chromaFormat = (e[1] >> 1) & 3;
  }
  h.fields = progressiveSequence ? y4m::Fields::kProgressive : y4m::Fields::kTopFirst;
  if (progressiveSequence) return h;
  // The first picture coding extension, within the stream's first units; a
  // start code split between two units is found in the carried bytes.
  std::vector<uint8_t> window;
  Unit unit;
  for (int units = 0; units < 256 && stream->Next(&unit);) {
    if (unit.kind != UnitKind::Video) continue;
    ++units;
    window.insert(window.end(), unit.data, unit.data + unit.size);
    if (const uint8_t *e = FindExtension(window.data(), window.data() + window.size(), 8, 5)) {
      const unsigned structure = e[2] & 3;
      const bool topFirst = structure == 3 ? (e[3] >> 7) != 0 : structure == 1;
      h.fields = y4m::PictureFields(false, (e[4] >> 7) != 0, structure != 3, topFirst);
      break;
    }
    if (window.size() > 8) window.erase(window.begin(), window.end() - 8);
  }
  stream->Rewind();
  return h;
}

const char *ChromaFormatName(unsigned chromaFormat) {
  return chromaFormat == 2 ? "4:2:2" : chromaFormat == 3 ? "4:4:4" : "4:2:0";
}

}  // namespace host
