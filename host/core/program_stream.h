// Reading an MPEG program stream the way a DVD navigator hands it to the
// decoders: a DVD VOB (2048-byte packs, MPEG-2 pack headers) as whole packs
// (video, audio and sub-picture),
// or an MPEG-1 system stream as its video PES packets and the payload of
// its audio PES packets (of AC-3 and LPCM in private stream 1, the payload
// behind their substream header). Every read stays inside the mapped file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

enum class UnitKind { Video, Audio, Subpicture, Other };
enum class AudioCoding { None, Ac3, Mpeg, Lpcm };

struct StreamInfo {
  bool dvd = false;  // 2048-byte packs with MPEG-2 pack headers
  size_t cutTail = 0;  // DVD: bytes after the last whole pack (not read)
  bool hasVideo = false;
  bool mpeg2Video = false;               // a sequence extension follows the sequence header
  std::vector<uint8_t> sequenceHeader;  // from 00 00 01 B3 to the next picture-level start code
  int width = 0, height = 0;
  int aspectCode = 0, frameRateCode = 0;
  uint32_t bitRate = 0;  // bits per second, from the sequence header
  bool hasAudio = false;
  AudioCoding audio = AudioCoding::None;
  int audioStreamId = 0;   // PES stream id (0xBD for private stream 1)
  int audioSubstream = -1;  // private stream 1 substream, or -1
  int channels = 0, sampleRate = 0, bitsPerSample = 0;
  int mpegLayer = 0;
  uint32_t mpegBitRate = 0;
  int64_t firstScr = 0;  // 90 kHz: stream time 0
  int64_t lastPts = 0;   // 90 kHz, largest PTS of the two streams
  int64_t endPts = 0;    // 90 kHz, at or past the end of the last picture and of lastPts
  size_t largestUnit = 0;
  size_t videoUnits = 0, audioUnits = 0;
  // DVD sub-pictures: private stream 1 substreams 0x20-0x3F; the first one met is the one shown.
  bool hasSubpicture = false;
  int subpictureSubstream = -1;
  size_t subpictureUnits = 0;
};

struct Unit {
  UnitKind kind = UnitKind::Other;
  const uint8_t *data = nullptr;
  size_t size = 0;
  bool hasPts = false;
  int64_t pts = 0;  // 90 kHz
  int64_t scr = 0;  // of the pack the unit came from
};

// The picture start codes (00 00 01 00) in n bytes of video payload; recent
// holds the last four bytes seen before them (0xFFFFFFFF at the start), for
// codes split between packets, and is left holding the last four bytes.
size_t CountPictureStarts(const uint8_t *p, size_t n, uint32_t *recent);

class ProgramStream {
 public:
  ProgramStream() = default;
  ~ProgramStream();
  ProgramStream(const ProgramStream &) = delete;
  ProgramStream &operator=(const ProgramStream &) = delete;

  // Maps the file and scans it once; false with a message on anything that
  // is not a program stream this reader can cut.
  bool Open(const std::string &path, std::string *error);
  // The same over bytes the caller keeps alive (for tests).
  bool OpenMemory(const uint8_t *data, size_t size, std::string *error);
  const StreamInfo &Info() const { return info_; }

  void Rewind() { pos_ = 0; }
  // The next video or audio unit (other packs are skipped); false at the end.
  bool Next(Unit *unit);

 private:
  bool Scan(std::string *error);
  bool NextDvd(Unit *unit);
  bool NextSystem(Unit *unit);

  const uint8_t *data_ = nullptr;
  size_t size_ = 0;
  void *map_ = nullptr;
  size_t mapSize_ = 0;
  size_t pos_ = 0;
  int64_t scr_ = 0;
  StreamInfo info_;
};

// 90 kHz clock ticks to 100 ns units.
inline int64_t TicksToReferenceTime(int64_t ticks) { return ticks * 1000 / 9; }

}  // namespace host
