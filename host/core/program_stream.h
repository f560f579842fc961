// Reading an MPEG program stream the way a DVD navigator hands it to the
// decoders: a DVD VOB (2048-byte packs, MPEG-2 pack headers) as whole packs
// (video, audio and sub-picture),
// or an MPEG-1 system stream as its video PES packets and the payload of
// its audio PES packets (of AC-3 and LPCM in private stream 1, the payload
// behind their substream header).
//
// The file is read front to back through a window of about a megabyte, so a
// stream of any length plays in the same memory. Opening it reads only its
// head (what the streams are) and its tail (where they end). Bytes that are
// not packs (damage, a pack cut short where two files were joined) are
// stepped over to the next pack start and noted with their offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace host {

enum class UnitKind { Video, Audio, Subpicture, Other };
enum class AudioCoding { None, Ac3, Mpeg, Lpcm };

// What the head of the stream says (and, for endPts, its tail). DVD
// sub-pictures (private stream 1 substreams 0x20-0x3F; the first one met is
// the one shown) may start anywhere in a title, so any DVD stream with
// video may carry them.
struct StreamInfo {
  bool dvd = false;  // 2048-byte packs with MPEG-2 pack headers
  bool hasVideo = false;
  bool mpeg2Video = false;              // a sequence extension follows the sequence header
  std::vector<uint8_t> sequenceHeader;  // from 00 00 01 B3 to the next picture-level start code
  int width = 0, height = 0;
  int aspectCode = 0, frameRateCode = 0;
  uint32_t bitRate = 0;  // bits per second, from the sequence header
  bool hasAudio = false;
  AudioCoding audio = AudioCoding::None;
  int audioStreamId = 0;    // PES stream id (0xBD for private stream 1)
  int audioSubstream = -1;  // private stream 1 substream, or -1
  int channels = 0, sampleRate = 0, bitsPerSample = 0;
  int mpegLayer = 0;
  uint32_t mpegBitRate = 0;
  int64_t firstScr = 0;  // 90 kHz: stream time 0, the first pack's clock
  // 90 kHz, at or past the end of the last picture and audio packet of the
  // file's tail; 0 when the tail holds no time stamp. An estimate: the clock
  // of a stream made of several joined may start again in between.
  int64_t endPts = 0;
  size_t largestUnit = 0;  // the most bytes a unit can have
};

struct Unit {
  UnitKind kind = UnitKind::Other;
  const uint8_t *data = nullptr;  // valid until the next call of Next
  size_t size = 0;
  const uint8_t *payload = nullptr;  // of the unit's PES packet, inside data
  size_t payloadSize = 0;
  bool hasPts = false;
  int64_t pts = 0;      // 90 kHz
  int64_t scr = 0;      // of the pack the unit came from
  uint64_t offset = 0;  // in the stream
};

// Bytes of the stream that were not read as packs: the first few spots
// (adjacent ones joined) and the totals.
struct SkippedBytes {
  struct Spot {
    uint64_t offset = 0, bytes = 0;
    bool cutPack = false;  // a pack that ends before its 2048 bytes (else bytes that are no pack)
    bool atEnd = false;    // the file ends here
  };
  static constexpr size_t kSpotsKept = 8;
  std::vector<Spot> spots;
  uint64_t spotCount = 0, bytes = 0;
  bool cutPack = false;  // some pack was cut short (its data is lost)
};

// The picture start codes (00 00 01 00) in n bytes of video payload; recent
// holds the last four bytes seen before them (0xFFFFFFFF at the start), for
// codes split between packets, and is left holding the last four bytes.
size_t CountPictureStarts(const uint8_t *p, size_t n, uint32_t *recent);

class ProgramStream {
 public:
  ProgramStream();
  ~ProgramStream();
  ProgramStream(const ProgramStream &) = delete;
  ProgramStream &operator=(const ProgramStream &) = delete;

  // Opens the file and reads its head and tail; false with a message on
  // anything that is not a program stream this reader can cut.
  bool Open(const std::string &path, std::string *error);
  // The same over bytes the caller keeps alive (units then point into them).
  bool OpenMemory(const uint8_t *data, size_t size, std::string *error);
  const StreamInfo &Info() const { return info_; }

  // Back to the start; the skipped bytes are counted anew.
  void Rewind();
  // The next video, audio or sub-picture unit (other packs are skipped);
  // false at the end, or when the file cannot be read (ReadError says why).
  bool Next(Unit *unit);
  // Calls `see` with the payload of each video unit Next gives from now on.
  void OnVideo(std::function<void(const uint8_t *, size_t)> see) { seeVideo_ = std::move(see); }
  const SkippedBytes &Skipped() const { return skipped_; }
  const std::string &ReadError() const { return readError_; }

 private:
  class Bytes;
  // What the head of the stream holds: the video from the first sequence
  // header on (found: the header was met), and whether there is video.
  struct Head {
    std::vector<uint8_t> es;
    bool found = false, videoSeen = false;
  };
  // Learns the streams from the head and their end from the tail.
  bool Probe(std::string *error);
  // Finds the first pack and whether the stream is a DVD's (MPEG-2 packs).
  bool FindFirstPack(std::string *error);
  // Reads the head for the sequence header and the audio stream.
  Head ReadHead();
  void EstimateEnd();
  bool NextDvd(Unit *unit);
  bool NextSystem(Unit *unit);
  uint64_t FindPack(uint64_t from, uint64_t to);
  void Skip(uint64_t from, uint64_t to, bool cutPack);  // (to = the file's size: at its end)
  bool Classify(int id, const uint8_t *payload, size_t n, UnitKind *kind);

  Bytes *bytes_;
  uint64_t pos_ = 0;
  int64_t scr_ = 0;
  bool probing_ = false;  // the audio stream is chosen while the head is read
  int subpictureSubstream_ = -1;
  StreamInfo info_;
  SkippedBytes skipped_;
  uint64_t skipEnd_ = 0;  // where the last spot skipped ends
  std::string readError_;
  std::function<void(const uint8_t *, size_t)> seeVideo_;
};

// The stream time of the units: their time stamps counted from the first
// pack's clock, run on across breaks of that clock (files joined, a stream
// cut and spliced: the SCR goes back, or jumps forward by more than a few
// seconds) so that what follows a break starts where what came before it
// ends, every stream moved alike.
class StreamClock {
 public:
  // A forward jump of the pack clock larger than this is a break (90 kHz).
  static constexpr int64_t kJump = 5 * 90000;
  explicit StreamClock(int64_t zero) : offset_(-zero) {}
  // The pack clock of the next unit; true when the clock broke before it.
  bool Pack(int64_t scr);
  // The stream time (90 kHz) of a time stamp of that unit, whose content
  // lasts `span` ticks from it (a picture's period; 0 when not known).
  int64_t Time(int64_t pts, int64_t span);

 private:
  int64_t offset_;
  int64_t lastScr_ = -1;
  int64_t end_ = 0;  // the latest end of anything stamped so far
  bool afterBreak_ = false;
};

// 90 kHz clock ticks to 100 ns units.
inline int64_t TicksToReferenceTime(int64_t ticks) { return ticks * 1000 / 9; }

}  // namespace host
