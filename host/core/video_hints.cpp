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
  // A code that began in the bytes kept from the unit before: those bytes
  // and this unit's head, side by side.
  const size_t head = std::min<size_t>(n, kKept);
  uint8_t joint[2 * kKept];
  std::memcpy(joint, kept_, keptSize_);
  std::memcpy(joint + keptSize_, p, head);
  Scan(joint, keptSize_ + head, keptSize_);
  Scan(p, n, n);
  // The last bytes of both, for a code that the next unit completes.
  const size_t total = keptSize_ + head;
  if (n >= kKept) {
    std::memcpy(kept_, p + n - kKept, kKept);
    keptSize_ = kKept;
  } else {
    keptSize_ = std::min(total, kKept);
    std::memcpy(kept_, joint + total - keptSize_, keptSize_);
  }
}

// Reads each extension start code that begins before `starts` and has the
// five bytes behind it that the two kinds read; a code nearer the end is
// left for the next unit. The codes are found by their last byte, which is
// rare in coded data.
void FieldWatch::Scan(const uint8_t *p, size_t n, size_t starts) {
  for (const uint8_t *b = p + 3, *const end = p + n; b < end;) {
    b = static_cast<const uint8_t *>(std::memchr(b, 0xB5, size_t(end - b)));
    if (!b) return;
    const uint8_t *code = b - 3;
    ++b;
    if (size_t(code - p) >= starts || end - code < 9) continue;
    if (code[0] != 0 || code[1] != 0 || code[2] != 1) continue;
    const uint8_t *e = code + 4;
    y4m::Fields fields;
    if ((e[0] >> 4) == 1)
      progressiveSequence_ = (e[1] >> 3) & 1;  // a sequence extension
    else if ((e[0] >> 4) == 8 && PictureFieldsOf(e, progressiveSequence_, &firstField_, &fields))
      seen_.fetch_or(Bit(fields), std::memory_order_release);
  }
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
