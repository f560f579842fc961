#include "video_hints.h"

#include <algorithm>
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

// The fields of a picture from its coding extension (the bytes after the
// start code), or nothing for the second field of a pair: the first stands
// for its frame.
bool PictureFieldsOf(const uint8_t *e, bool progressiveSequence, unsigned *firstField, y4m::Fields *fields) {
  const unsigned structure = e[2] & 3;
  const bool fieldPicture = structure != 3;
  if (fieldPicture && *firstField && structure != *firstField) {
    *firstField = 0;
    return false;
  }
  *firstField = fieldPicture ? structure : 0;
  const bool topFirst = fieldPicture ? structure == 1 : (e[3] >> 7) != 0;
  *fields = y4m::PictureFields(progressiveSequence, (e[4] >> 7) != 0, fieldPicture, topFirst);
  return true;
}

}  // namespace

void FieldWatch::See(const uint8_t *p, size_t n) {
  window_.insert(window_.end(), p, p + n);
  const uint8_t *q = window_.data(), *const end = q + window_.size();
  // Each extension start code with the five bytes behind it that the two
  // kinds read; one nearer the end waits for the next unit.
  for (; end - q >= 9; ++q) {
    if (q[0] != 0 || q[1] != 0 || q[2] != 1 || q[3] != 0xB5) continue;
    const uint8_t *e = q + 4;
    y4m::Fields fields;
    if ((e[0] >> 4) == 1)
      progressiveSequence_ = (e[1] >> 3) & 1;  // a sequence extension
    else if ((e[0] >> 4) == 8 && PictureFieldsOf(e, progressiveSequence_, &firstField_, &fields))
      seen_.fetch_or(Bit(fields), std::memory_order_release);
  }
  window_.erase(window_.begin(), window_.end() - std::min<size_t>(window_.size(), 8));
}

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
  auto watch = std::make_shared<FieldWatch>(progressiveSequence);
  h.watch = watch;
  auto watchFromHere = [&] { stream->OnVideo([watch](const uint8_t *p, size_t n) { watch->See(p, n); }); };
  if (progressiveSequence) {
    watchFromHere();
    return h;
  }
  // The first picture coding extension, within the stream's first units; a
  // start code split between two units is found in the carried bytes.
  std::vector<uint8_t> window;
  Unit unit;
  for (int units = 0; units < 256 && stream->Next(&unit);) {
    if (unit.kind != UnitKind::Video) continue;
    ++units;
    window.insert(window.end(), unit.data, unit.data + unit.size);
    if (const uint8_t *e = FindExtension(window.data(), window.data() + window.size(), 8, 5)) {
      unsigned firstField = 0;
      PictureFieldsOf(e, false, &firstField, &h.fields);
      break;
    }
    if (window.size() > 8) window.erase(window.begin(), window.end() - 8);
  }
  stream->Rewind();
  watchFromHere();
  return h;
}

const char *ChromaFormatName(unsigned chromaFormat) {
  return chromaFormat == 2 ? "4:2:2" : chromaFormat == 3 ? "4:4:4" : "4:2:0";
}

}  // namespace host
