#include "program_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace host {
namespace {

constexpr size_t kPack = 2048;
// The most bytes of a sequence header with its extensions that are kept.
constexpr size_t kHeaderBytes = 1024;
// The most bytes of a PES packet (MPEG-1 system streams hand them on whole).
constexpr size_t kLargestPes = 6 + 0xFFFF;
// The window the file is read through, and how much is read at a time.
constexpr size_t kWindow = 1 << 20;
// The head read to learn the streams, and the tail read for their end (the
// tail grows, up to its limit, while it holds no video time stamp).
constexpr uint64_t kProbeBytes = 8 << 20;
constexpr uint64_t kTailBytes = 256 << 10, kTailLimit = 8 << 20;
// Bytes scanned at a time for the next pack start.
constexpr size_t kScanBytes = 64 << 10;

bool StartCodeAt(const uint8_t *p, size_t avail) { return avail >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1; }

int64_t ReadTimestamp(const uint8_t *p) {  // 5 bytes of PTS/DTS syntax
  return (int64_t((p[0] >> 1) & 7) << 30) | (int64_t(p[1]) << 22) | (int64_t(p[2] >> 1) << 15) | (int64_t(p[3]) << 7) |
         int64_t(p[4] >> 1);
}

// The pack header at p: its length and SCR, or 0 when it is not one.
size_t PackHeader(const uint8_t *p, size_t avail, bool *mpeg2, int64_t *scr) {
  if (avail < 12 || !StartCodeAt(p, avail) || p[3] != 0xBA) return 0;
  if ((p[4] & 0xC0) == 0x40) {
    if (avail < 14) return 0;
    *mpeg2 = true;
    *scr = (int64_t((p[4] >> 3) & 7) << 30) | (int64_t(p[4] & 3) << 28) | (int64_t(p[5]) << 20) |
           (int64_t((p[6] >> 3) & 0x1F) << 15) | (int64_t(p[6] & 3) << 13) | (int64_t(p[7]) << 5) | int64_t(p[8] >> 3);
    size_t n = 14 + (p[13] & 7);
    return n <= avail ? n : 0;
  }
  if ((p[4] & 0xF0) == 0x20) {
    *mpeg2 = false;
    *scr = ReadTimestamp(p + 4);
    return 12;
  }
  return 0;
}

// A pack header whose marker bits are all set: MPEG-2 (DVD) or MPEG-1 as
// asked. The test that resynchronisation after damage relies on.
bool ValidPackHeader(const uint8_t *p, size_t avail, bool mpeg2) {
  if (avail < 12 || !StartCodeAt(p, avail) || p[3] != 0xBA) return false;
  if (mpeg2) return avail >= 14 && (p[4] & 0xC4) == 0x44 && (p[6] & 4) && (p[8] & 4) && (p[9] & 1);
  return (p[4] & 0xF1) == 0x21 && (p[6] & 1) && (p[8] & 1) && (p[9] & 0x80) && (p[11] & 1);
}

bool EndCodeAt(const uint8_t *p, size_t avail) { return StartCodeAt(p, avail) && p[3] == 0xB9; }

// Where the first packet of a pack begins: behind the pack header (h bytes)
// and the system header that may follow it (the first pack of a VOBU has
// one). n when the system header runs to the pack's end or past it.
size_t PastSystemHeader(const uint8_t *pack, size_t n, size_t h) {
  if (!StartCodeAt(pack + h, n - h) || pack[h + 3] != 0xBB) return h;
  if (n - h < 6) return n;
  const size_t end = h + 6 + (size_t(pack[h + 4]) << 8 | pack[h + 5]);
  return end < n ? end : n;
}

// A PES packet at p (stream ids from 0xBC up). Fills the payload and PTS.
struct Pes {
  int id = 0;
  size_t total = 0;  // bytes of the whole packet
  const uint8_t *payload = nullptr;
  size_t payloadSize = 0;
  bool hasPts = false;
  int64_t pts = 0;
};

bool ParsePes(const uint8_t *p, size_t avail, bool mpeg2, Pes *pes) {
  if (avail < 6 || !StartCodeAt(p, avail) || p[3] < 0xBC) return false;
  pes->id = p[3];
  size_t length = size_t(p[4]) << 8 | p[5];
  pes->total = 6 + length;
  if (pes->total > avail) return false;
  const uint8_t *end = p + pes->total;
  pes->hasPts = false;
  if (pes->id == 0xBE || pes->id == 0xBF || pes->id == 0xBC) {  // padding, private 2, stream map: no header
    pes->payload = p + 6;
    pes->payloadSize = length;
    return true;
  }
  const uint8_t *q = p + 6;
  if (mpeg2 && q < end && (q[0] & 0xC0) == 0x80) {
    if (end - q < 3) return false;
    size_t header = q[2];
    if (size_t(end - q) < 3 + header) return false;
    if ((q[1] & 0x80) && header >= 5) {
      pes->hasPts = true;
      pes->pts = ReadTimestamp(q + 3);
    }
    q += 3 + header;
  } else {
    while (q < end && *q == 0xFF) ++q;           // stuffing
    if (q < end && (*q & 0xC0) == 0x40) q += 2;  // STD buffer
    if (q >= end) return false;
    if ((*q & 0xF0) == 0x20) {
      if (end - q < 5) return false;
      pes->hasPts = true;
      pes->pts = ReadTimestamp(q);
      q += 5;
    } else if ((*q & 0xF0) == 0x30) {
      if (end - q < 10) return false;
      pes->hasPts = true;
      pes->pts = ReadTimestamp(q);
      q += 10;
    } else if (*q == 0x0F) {
      q += 1;
    } else {
      return false;
    }
  }
  pes->payload = q;
  pes->payloadSize = size_t(end - q);
  return true;
}

// The last four bytes of a stream whose bytes before p ended in recent.
uint32_t LastBytes(uint32_t recent, const uint8_t *p, size_t n) {
  if (n >= 4) return uint32_t(p[n - 4]) << 24 | uint32_t(p[n - 3]) << 16 | uint32_t(p[n - 2]) << 8 | p[n - 1];
  for (size_t i = 0; i < n; ++i) recent = recent << 8 | p[i];
  return recent;
}

bool IsMpegAudio(int id) { return id >= 0xC0 && id <= 0xDF; }

// The first MPEG audio frame header in the bytes (ISO/IEC 11172-3 and 13818-3).
void ReadMpegAudioHeader(const uint8_t *p, size_t n, StreamInfo *info) {
  static const int kRates[3] = {44100, 48000, 32000};
  static const int kKbps[2][3][15] = {{{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
                                       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
                                       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
                                      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
                                       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
                                       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
  for (size_t i = 0; i + 4 <= n; ++i) {
    if (p[i] != 0xFF || (p[i + 1] & 0xF0) != 0xF0) continue;
    int layerBits = (p[i + 1] >> 1) & 3, rateIndex = (p[i + 2] >> 2) & 3, bitrateIndex = p[i + 2] >> 4;
    if (layerBits == 0 || rateIndex == 3 || bitrateIndex == 15) continue;
    int lsf = (p[i + 1] & 8) ? 0 : 1;
    info->mpegLayer = 4 - layerBits;
    info->sampleRate = kRates[rateIndex] >> lsf;
    info->channels = (p[i + 3] >> 6) == 3 ? 1 : 2;
    info->bitsPerSample = 16;
    info->mpegBitRate = uint32_t(kKbps[lsf][info->mpegLayer - 1][bitrateIndex]) * 1000u;
    return;
  }
}

bool IsPrivateAudio(int sub) { return (sub & 0xF8) == 0x80 || (sub & 0xF8) == 0xA0; }

// The first audio stream met is the one played: its kind and format from
// the payload of its first packet (for private stream 1 from the byte of
// the substream id on).
void NoteAudioStream(int id, int sub, const uint8_t *q, size_t n, StreamInfo *info) {
  if (info->audioStreamId) return;
  info->audioStreamId = id;
  info->audioSubstream = id == 0xBD ? sub : -1;
  if (id == 0xBD && (sub & 0xF8) == 0x80) {
    info->audio = AudioCoding::Ac3;
    info->channels = 2;  // the decoder's output is a stereo downmix
    info->bitsPerSample = 16;
    info->sampleRate = 48000;
    if (n >= 9 && q[4] == 0x0B && q[5] == 0x77) {
      static const int rates[4] = {48000, 44100, 32000, 0};
      if (rates[q[8] >> 6]) info->sampleRate = rates[q[8] >> 6];
    }
  } else if (id == 0xBD) {
    info->audio = AudioCoding::Lpcm;
    if (n >= 7) {
      static const int bits[4] = {16, 20, 24, 0};
      info->bitsPerSample = bits[q[5] >> 6];
      info->sampleRate = (q[5] >> 4 & 3) == 1 ? 96000 : 48000;
      info->channels = (q[5] & 7) + 1;
    }
  } else {
    info->audio = AudioCoding::Mpeg;
    ReadMpegAudioHeader(q, n, info);
  }
}

}  // namespace

size_t CountPictureStarts(const uint8_t *p, size_t n, uint32_t *recent) {
  size_t count = 0;
  uint32_t r = *recent;
  // Codes that end in the first three bytes begin in the bytes before.
  const size_t head = n < 3 ? n : 3;
  for (size_t i = 0; i < head; ++i) {
    r = r << 8 | p[i];
    if (r == 0x00000100) ++count;
  }
  if (n > 3) {
    // The rest lie wholly inside: the 01 at j, with j - 2 >= 0 and j + 1 < n.
    const uint8_t *q = p + 2;
    const uint8_t *const end = p + n - 1;
    while (q < end && (q = static_cast<const uint8_t *>(std::memchr(q, 1, size_t(end - q)))) != nullptr) {
      if (q[-2] == 0 && q[-1] == 0 && q[1] == 0) ++count;
      ++q;
    }
  }
  *recent = LastBytes(*recent, p, n);
  return count;
}

// ---------------------------------------------------------------------------

bool StreamClock::Pack(int64_t scr) {
  const bool broke = lastScr_ >= 0 && (scr < lastScr_ || scr - lastScr_ > kJump);
  if (broke) afterBreak_ = true;
  lastScr_ = scr;
  return broke;
}

int64_t StreamClock::Time(int64_t pts, int64_t span) {
  // The first stamp after a break starts where what came before it ends;
  // the rest of the new stream keeps its own spacing from there.
  if (afterBreak_) {
    afterBreak_ = false;
    offset_ = end_ - pts;
  }
  const int64_t t = pts + offset_;
  end_ = std::max(end_, t + span);
  return t;
}

// ---------------------------------------------------------------------------
// The bytes of the stream: a caller's memory, or a file read through a
// window that moves front to back (the kernel is told to read ahead).

class ProgramStream::Bytes {
 public:
  ~Bytes() {
    if (fd_ >= 0) close(fd_);
  }
  bool OpenFile(const std::string &path, std::string *error) {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      *error = path + ": " + std::strerror(errno);
      return false;
    }
    struct stat st;
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      *error = path + ": not a regular file";
      return false;
    }
    if (st.st_size == 0) {
      *error = path + ": empty file";
      return false;
    }
    size_ = uint64_t(st.st_size);
    posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    window_.resize(kWindow);
    return true;
  }
  void OpenMemory(const uint8_t *data, size_t size) {
    memory_ = data;
    size_ = size;
  }
  uint64_t Size() const { return size_; }
  // Why the file could not be read; a failed read ends every read after it
  // until the error is cleared.
  const std::string &Error() const { return error_; }
  void ClearError() { error_.clear(); }

  // Up to `want` bytes from `offset`, one after the other in memory, valid
  // until the next call; *avail of them, fewer only at the end of the file
  // (or when it cannot be read: Error then says why).
  const uint8_t *At(uint64_t offset, size_t want, size_t *avail) {
    if (offset >= size_) {
      *avail = 0;
      return nullptr;
    }
    want = size_t(std::min<uint64_t>(want, size_ - offset));
    if (memory_) {
      *avail = want;
      return memory_ + offset;
    }
    if (!error_.empty()) {
      *avail = 0;
      return nullptr;
    }
    if (offset < start_ || offset + want > start_ + filled_) Fill(offset);
    *avail = size_t(std::min<uint64_t>(want, start_ + filled_ - offset));
    return window_.data() + (offset - start_);
  }

 private:
  // The window from `offset` on: what it holds of that is kept, the rest read.
  void Fill(uint64_t offset) {
    size_t keep = 0;
    if (offset >= start_ && offset < start_ + filled_) {
      keep = size_t(start_ + filled_ - offset);
      std::memmove(window_.data(), window_.data() + (offset - start_), keep);
    }
    start_ = offset;
    filled_ = keep;
    while (filled_ < window_.size() && start_ + filled_ < size_) {
      const ssize_t n = pread(fd_, window_.data() + filled_, window_.size() - filled_, off_t(start_ + filled_));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (error_.empty()) error_ = n < 0 ? std::strerror(errno) : "the file ended early";
        break;
      }
      filled_ += size_t(n);
    }
    // The next window's bytes are asked for now, so that they are there when it moves on.
    if (start_ + filled_ < size_)
      posix_fadvise(fd_, off_t(start_ + filled_), off_t(window_.size()), POSIX_FADV_WILLNEED);
  }

  const uint8_t *memory_ = nullptr;
  int fd_ = -1;
  uint64_t size_ = 0;
  std::vector<uint8_t> window_;
  uint64_t start_ = 0;  // the file offset of window_[0]
  size_t filled_ = 0;
  std::string error_;
};

// ---------------------------------------------------------------------------

ProgramStream::ProgramStream() : bytes_(new Bytes) {}

ProgramStream::~ProgramStream() { delete bytes_; }

bool ProgramStream::Open(const std::string &path, std::string *error) {
  delete bytes_;
  bytes_ = new Bytes;
  if (!bytes_->OpenFile(path, error)) return false;
  if (!Probe(error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

bool ProgramStream::OpenMemory(const uint8_t *data, size_t size, std::string *error) {
  delete bytes_;
  bytes_ = new Bytes;
  bytes_->OpenMemory(data, size);
  return Probe(error);
}

void ProgramStream::Rewind() {
  pos_ = 0;
  scr_ = 0;
  subpictureSubstream_ = -1;
  skipped_ = SkippedBytes();
  skipEnd_ = 0;
  readError_.clear();
  bytes_->ClearError();
}

void ProgramStream::Skip(uint64_t from, uint64_t to, bool cutPack) {
  if (to <= from) return;
  skipped_.bytes += to - from;
  skipped_.cutPack = skipped_.cutPack || cutPack;
  std::vector<SkippedBytes::Spot> &spots = skipped_.spots;
  const bool joined = skipped_.spotCount > 0 && from == skipEnd_;
  skipEnd_ = to;
  const bool atEnd = to == bytes_->Size();
  if (!joined) {
    ++skipped_.spotCount;
    if (spots.size() < SkippedBytes::kSpotsKept) spots.push_back({from, to - from, cutPack, atEnd});
  } else if (spots.size() == skipped_.spotCount) {
    spots.back().bytes += to - from;
    spots.back().cutPack = spots.back().cutPack || cutPack;
    spots.back().atEnd = atEnd;
  }
}

// The offset of the first pack header at or after `from` that begins before
// `to` (its bytes may run past it); the stream's size when there is none.
uint64_t ProgramStream::FindPack(uint64_t from, uint64_t to) {
  const uint64_t size = bytes_->Size();
  to = std::min(to, size);
  for (uint64_t at = from; at < to;) {
    const size_t span = size_t(std::min<uint64_t>(kScanBytes, to - at));
    size_t avail = 0;
    const uint8_t *p = bytes_->At(at, span + 13, &avail);
    if (avail < 4) break;  // the end of the file, or a read error
    // Candidates start in [0, span); the 01 of one lies at start + 2.
    const uint8_t *q = p + 2, *const end = p + std::min(avail - 1, span + 2);
    while (q < end && (q = static_cast<const uint8_t *>(std::memchr(q, 1, size_t(end - q)))) != nullptr) {
      const uint8_t *s = q - 2;
      if (s[0] == 0 && s[1] == 0 && q[1] == 0xBA && ValidPackHeader(s, avail - size_t(s - p), info_.dvd))
        return at + uint64_t(s - p);
      ++q;
    }
    if (avail < span) break;  // the end of the file (or a read error)
    at += span;
  }
  return size;
}

namespace {

// The fields of the sequence header at the front of es, and the extensions
// behind it.
void ReadSequenceHeader(const std::vector<uint8_t> &es, StreamInfo *info) {
  info->width = es[4] << 4 | es[5] >> 4;
  info->height = (es[5] & 15) << 8 | es[6];
  info->aspectCode = es[7] >> 4;
  info->frameRateCode = es[7] & 15;
  info->bitRate = (uint32_t(es[8]) << 10 | uint32_t(es[9]) << 2 | es[10] >> 6) * 400u;
  size_t end = 4;
  for (; end + 4 <= es.size() && end < kHeaderBytes; ++end) {
    if (!StartCodeAt(&es[end], es.size() - end)) continue;
    if (es[end + 3] == 0xB5) info->mpeg2Video = true;
    if (es[end + 3] != 0xB5 && es[end + 3] != 0xB2) break;
  }
  info->sequenceHeader.assign(es.begin(), es.begin() + long(end));
}

}  // namespace

bool ProgramStream::FindFirstPack(std::string *error) {
  const uint64_t size = bytes_->Size();
  // The first pack: at the start, or behind bytes of a pack the file was cut out of.
  size_t avail = 0;
  const uint8_t *head = bytes_->At(0, 14, &avail);
  uint64_t first = head && (ValidPackHeader(head, avail, true) || ValidPackHeader(head, avail, false)) ? 0 : size;
  for (bool mpeg2 : {true, false}) {
    if (first < size) break;
    info_.dvd = mpeg2;
    first = FindPack(0, kProbeBytes);
  }
  const uint8_t *p = first < size ? bytes_->At(first, 16, &avail) : nullptr;
  bool mpeg2 = false;
  if (!p || !PackHeader(p, avail, &mpeg2, &info_.firstScr)) {
    *error = bytes_->Error().empty() ? "not an MPEG program stream (no pack header found)" : bytes_->Error();
    return false;
  }
  info_.dvd = mpeg2;
  info_.largestUnit = mpeg2 ? kPack : kLargestPes;
  return true;
}

ProgramStream::Head ProgramStream::ReadHead() {
  // The first sequence header with its extensions (a stream cut anywhere
  // may reach it late) and the first audio stream.
  Head h;
  probing_ = true;
  Unit u;
  while (pos_ < kProbeBytes && !(h.found && info_.audioStreamId) && Next(&u)) {
    if (u.kind != UnitKind::Video) continue;
    h.videoSeen = true;
    if (h.found && h.es.size() >= kHeaderBytes + 16) continue;
    if (u.payload) h.es.insert(h.es.end(), u.payload, u.payload + u.payloadSize);
    size_t searched = 0;  // bytes before the header's start code
    while (!h.found && searched + 4 <= h.es.size()) {
      if (StartCodeAt(&h.es[searched], h.es.size() - searched) && h.es[searched + 3] == 0xB3)
        h.found = true;
      else
        ++searched;
    }
    h.es.erase(h.es.begin(), h.es.begin() + long(searched));
  }
  probing_ = false;
  return h;
}

bool ProgramStream::Probe(std::string *error) {
  Rewind();
  info_ = StreamInfo();
  if (!FindFirstPack(error)) return false;
  const Head head = ReadHead();
  if (!readError_.empty()) {
    *error = readError_;
    return false;
  }
  info_.hasVideo = head.videoSeen;
  info_.hasAudio = info_.audioStreamId != 0;
  if (!info_.dvd && !info_.hasVideo && !info_.hasAudio) {
    *error = "no video or audio stream found";
    return false;
  }
  // The search left the first sequence header at the front.
  if (head.found && head.es.size() >= 12) ReadSequenceHeader(head.es, &info_);
  if (info_.hasVideo && info_.sequenceHeader.empty()) {
    *error = "the video stream has no sequence header";
    return false;
  }
  EstimateEnd();
  Rewind();
  return true;
}

// Where the streams end, from the file's last packs: the highest time stamp,
// and behind the highest video stamp the pictures that follow it (a stamp
// marks the first picture that starts in its packet, and small pictures may
// run on for seconds behind the last one).
void ProgramStream::EstimateEnd() {
  // Frame periods in 90 kHz ticks by frame_rate_code (a field picture
  // counts as a frame: the end is a bound, not a time).
  static const int64_t kPeriod[9] = {3003, 3754, 3750, 3600, 3003, 3000, 1800, 1502, 1500};
  const int64_t period = kPeriod[info_.frameRateCode >= 1 && info_.frameRateCode <= 8 ? info_.frameRateCode : 0];
  const uint64_t size = bytes_->Size();
  for (uint64_t tail = kTailBytes;; tail = std::min(tail * 4, kTailLimit)) {
    Rewind();
    if (size > tail) pos_ = FindPack(size - tail, size);
    int64_t lastPts = 0, lastVideoPts = -1;
    size_t picturesBehind = 0;     // picture start codes after the one lastVideoPts stamps
    uint32_t recent = 0xFFFFFFFF;  // the last bytes of video payload, for codes split between packets
    Unit u;
    while (Next(&u)) {
      if (u.hasPts) lastPts = std::max(lastPts, u.pts);
      if (u.kind != UnitKind::Video || !u.payload) continue;
      const size_t pictures = CountPictureStarts(u.payload, u.payloadSize, &recent);
      if (u.hasPts && u.pts >= lastVideoPts) {
        lastVideoPts = u.pts;
        picturesBehind = pictures ? pictures - 1 : 0;
      } else {
        picturesBehind += pictures;
      }
    }
    info_.endPts = lastPts;
    if (lastVideoPts >= 0) info_.endPts = std::max(lastPts, lastVideoPts + int64_t(picturesBehind + 1) * period);
    if (lastVideoPts >= 0 || !info_.hasVideo || size <= tail || tail == kTailLimit) return;
  }
}

bool ProgramStream::Next(Unit *unit) {
  const bool more = info_.dvd ? NextDvd(unit) : NextSystem(unit);
  if (more && seeVideo_ && unit->kind == UnitKind::Video) seeVideo_(unit->payload, unit->payloadSize);
  if (!more && readError_.empty() && !bytes_->Error().empty()) readError_ = bytes_->Error();
  return more;
}

// The kind of a PES packet of the stream (for private stream 1, its payload
// starts with the substream id). The audio stream played is the first one
// the head of the stream holds; the sub-picture stream the first one met.
bool ProgramStream::Classify(int id, const uint8_t *payload, size_t n, UnitKind *kind) {
  const int sub = id == 0xBD && n > 0 ? payload[0] : -1;
  *kind = UnitKind::Other;
  if (id == 0xE0) {
    *kind = UnitKind::Video;
  } else if (info_.dvd && sub >= 0x20 && sub <= 0x3F) {
    if (subpictureSubstream_ < 0) subpictureSubstream_ = sub;
    if (sub == subpictureSubstream_) *kind = UnitKind::Subpicture;
  } else if ((sub >= 0 && IsPrivateAudio(sub)) || IsMpegAudio(id)) {
    if (probing_) NoteAudioStream(id, sub, payload, n, &info_);
    if (id == info_.audioStreamId && (id != 0xBD || sub == info_.audioSubstream)) *kind = UnitKind::Audio;
  }
  return *kind != UnitKind::Other;
}

bool ProgramStream::NextDvd(Unit *unit) {
  const uint64_t size = bytes_->Size();
  while (pos_ < size) {
    // The pack and the first bytes behind it, to see that the next one follows.
    size_t avail = 0;
    const uint8_t *pack = bytes_->At(pos_, kPack + 14, &avail);
    if (!bytes_->Error().empty()) return false;
    if (EndCodeAt(pack, avail)) {  // a program end code (between joined files too)
      pos_ += 4;
      continue;
    }
    if (!ValidPackHeader(pack, avail, true)) {
      const uint64_t next = FindPack(pos_ + 1, size);
      Skip(pos_, next, false);
      pos_ = next;
      continue;
    }
    const bool followed = avail >= kPack + 14  ? ValidPackHeader(pack + kPack, 14, true) || EndCodeAt(pack + kPack, 14)
                          : avail >= kPack + 4 ? EndCodeAt(pack + kPack, avail - kPack)
                                               : avail == kPack;
    if (!followed) {
      // Damage behind the pack, or the pack cut short: the next one may start inside it.
      const uint64_t limit = pos_ + std::min<uint64_t>(kPack, avail);
      const uint64_t next = FindPack(pos_ + 4, limit);
      if (next < limit || avail < kPack) {
        const uint64_t end = std::min(next, size);
        Skip(pos_, end, true);
        pos_ = end;
        continue;
      }
      pack = bytes_->At(pos_, kPack, &avail);
      if (!pack) return false;
    }
    const uint64_t offset = pos_;
    pos_ += kPack;
    bool mpeg2;
    int64_t scr;
    size_t h = PackHeader(pack, kPack, &mpeg2, &scr);
    if (!h) continue;
    scr_ = scr;
    h = PastSystemHeader(pack, kPack, h);
    Pes pes;
    if (h >= kPack || !ParsePes(pack + h, kPack - h, true, &pes)) continue;  // no packet, or a damaged one
    UnitKind kind;
    if (!Classify(pes.id, pes.payload, pes.payloadSize, &kind)) continue;
    unit->kind = kind;
    unit->data = pack;
    unit->size = kPack;
    unit->payload = pes.payload;
    unit->payloadSize = pes.payloadSize;
    unit->hasPts = pes.hasPts;
    unit->pts = pes.pts;
    unit->scr = scr_;
    unit->offset = offset;
    return true;
  }
  return false;
}

bool ProgramStream::NextSystem(Unit *unit) {
  const uint64_t size = bytes_->Size();
  while (pos_ + 4 <= size) {
    size_t avail = 0;
    const uint8_t *p = bytes_->At(pos_, kLargestPes, &avail);
    if (!bytes_->Error().empty()) return false;
    if (!StartCodeAt(p, avail)) {
      // Resynchronise on the next start code.
      const uint8_t *q = p + 1, *const end = p + avail - 2;
      while (q < end && (q = static_cast<const uint8_t *>(std::memchr(q, 0, size_t(end - q)))) != nullptr &&
             !(q[1] == 0 && q[2] == 1))
        ++q;
      const uint64_t next = q && q < end ? pos_ + uint64_t(q - p) : pos_ + avail - 2;
      Skip(pos_, next, false);
      pos_ = next;
      continue;
    }
    int code = p[3];
    if (code == 0xB9) {  // a program end code (between joined files too)
      pos_ += 4;
      continue;
    }
    if (code == 0xBA) {
      bool mpeg2;
      int64_t scr;
      size_t h = PackHeader(p, avail, &mpeg2, &scr);
      if (!h) {
        Skip(pos_, pos_ + 4, false);
        pos_ += 4;
        continue;
      }
      scr_ = scr;
      pos_ += h;
      continue;
    }
    if (code == 0xBB) {  // system header
      if (avail < 6) return false;
      pos_ += 6 + (size_t(p[4]) << 8 | p[5]);
      continue;
    }
    Pes pes;
    if (code < 0xBC || !ParsePes(p, avail, false, &pes)) {
      Skip(pos_, pos_ + 4, false);
      pos_ += 4;
      continue;
    }
    const uint64_t offset = pos_;
    pos_ += pes.total;
    UnitKind kind;
    if (pes.payloadSize == 0 || !Classify(pes.id, pes.payload, pes.payloadSize, &kind) || kind == UnitKind::Subpicture)
      continue;
    unit->kind = kind;
    unit->payload = pes.payload;
    unit->payloadSize = pes.payloadSize;
    if (kind == UnitKind::Video) {
      unit->data = p;  // the whole PES packet
      unit->size = pes.total;
    } else if (pes.id == 0xBD) {
      // AC-3 or LPCM as DVDs carry them: the payload behind the substream
      // header (and the LPCM header).
      const size_t skip = (pes.payload[0] & 0xF8) == 0x80 ? 4 : 7;
      if (pes.payloadSize <= skip) continue;
      unit->data = pes.payload + skip;
      unit->size = pes.payloadSize - skip;
    } else {
      unit->data = pes.payload;
      unit->size = pes.payloadSize;
    }
    unit->hasPts = pes.hasPts;
    unit->pts = pes.pts;
    unit->scr = scr_;
    unit->offset = offset;
    return true;
  }
  // Bytes too few to be a start code at the end.
  if (pos_ < size) Skip(pos_, size, false);
  pos_ = size;
  return false;
}

}  // namespace host
