#include "program_stream.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace host {
namespace {

constexpr size_t kPack = 2048;
// The most bytes of a sequence header with its extensions that are kept.
constexpr size_t kHeaderBytes = 1024;

bool StartCodeAt(const uint8_t *p, size_t avail) { return avail >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1; }

int64_t ReadTimestamp(const uint8_t *p) {  // 5 bytes of PTS/DTS syntax
  return (int64_t((p[0] >> 1) & 7) << 30) | (int64_t(p[1]) << 22) | (int64_t(p[2] >> 1) << 15) |
         (int64_t(p[3]) << 7) | int64_t(p[4] >> 1);
}

// The pack header at p: its length and SCR, or 0 when it is not one.
size_t PackHeader(const uint8_t *p, size_t avail, bool *mpeg2, int64_t *scr) {
  if (avail < 12 || !StartCodeAt(p, avail) || p[3] != 0xBA) return 0;
  if ((p[4] & 0xC0) == 0x40) {
    if (avail < 14) return 0;
    *mpeg2 = true;
    *scr = (int64_t((p[4] >> 3) & 7) << 30) | (int64_t(p[4] & 3) << 28) | (int64_t(p[5]) << 20) |
           (int64_t((p[6] >> 3) & 0x1F) << 15) | (int64_t(p[6] & 3) << 13) | (int64_t(p[7]) << 5) |
           int64_t(p[8] >> 3);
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
    while (q < end && *q == 0xFF) ++q;  // stuffing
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
  static const int kKbps[2][3][15] = {
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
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

ProgramStream::~ProgramStream() {
  if (map_) munmap(map_, mapSize_);
}

bool ProgramStream::Open(const std::string &path, std::string *error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *error = path + ": not a regular file";
    return false;
  }
  if (st.st_size == 0) {
    close(fd);
    *error = path + ": empty file";
    return false;
  }
  void *m = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (m == MAP_FAILED) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  map_ = m;
  mapSize_ = size_t(st.st_size);
  if (!OpenMemory(static_cast<const uint8_t *>(m), mapSize_, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

bool ProgramStream::OpenMemory(const uint8_t *data, size_t size, std::string *error) {
  data_ = data;
  size_ = size;
  pos_ = 0;
  info_ = StreamInfo();
  return Scan(error);
}

bool ProgramStream::Scan(std::string *error) {
  bool mpeg2 = false;
  int64_t scr = 0;
  if (!PackHeader(data_, size_, &mpeg2, &scr)) {
    *error = "not an MPEG program stream (no pack header at the start)";
    return false;
  }
  info_.dvd = mpeg2;
  info_.firstScr = scr;
  // A file cut short ends in part of a pack: the whole packs are read.
  if (mpeg2 && size_ % kPack != 0 && !(size_ % kPack == 4 && std::memcmp(data_ + size_ - 4, "\0\0\1\xB9", 4) == 0))
    info_.cutTail = size_ % kPack;
  // Video payload from the first sequence header on, for the header and its
  // extensions; a stream cut anywhere may reach its first one late.
  std::vector<uint8_t> es;
  bool found = false;
  // The PES packet of a video unit.
  auto videoPes = [this](const Unit &unit, Pes *pes) {
    const uint8_t *p = unit.data;
    size_t n = unit.size;
    if (info_.dvd) {
      bool m2;
      int64_t s;
      size_t h = PastSystemHeader(p, n, PackHeader(p, n, &m2, &s));
      p += h;
      n -= h;
    }
    return ParsePes(p, n, info_.dvd, pes);
  };
  // Where the video ends: a PTS stamps the first picture that starts in its
  // packet, and small pictures may run on for seconds behind the last one.
  // Their start codes are counted from the last packet that raises the
  // stamp, once it is known, so the payload is not read twice.
  int64_t lastVideoPts = -1;
  size_t stampedAt = 0;  // the stream position the unit of lastVideoPts is read from
  uint32_t recent = 0xFFFFFFFF;  // the last bytes of video payload, for codes split between packets
  uint32_t recentAtStamp = recent;
  Unit u;
  for (size_t before = pos_; Next(&u); before = pos_) {
    if (u.size > info_.largestUnit) info_.largestUnit = u.size;
    if (u.hasPts && u.pts > info_.lastPts) info_.lastPts = u.pts;
    if (u.kind == UnitKind::Video) {
      ++info_.videoUnits;
      Pes pes;
      const bool parsed = videoPes(u, &pes);
      if (parsed) {
        if (u.hasPts && u.pts >= lastVideoPts) {
          lastVideoPts = u.pts;
          stampedAt = before;
          recentAtStamp = recent;
        }
        recent = LastBytes(recent, pes.payload, pes.payloadSize);
      }
      if (!found || es.size() < kHeaderBytes + 16) {
        if (parsed) es.insert(es.end(), pes.payload, pes.payload + pes.payloadSize);
        size_t searched = 0;  // bytes before the header's start code
        while (!found && searched + 4 <= es.size()) {
          if (StartCodeAt(&es[searched], es.size() - searched) && es[searched + 3] == 0xB3)
            found = true;
          else
            ++searched;
        }
        es.erase(es.begin(), es.begin() + long(searched));
      }
    } else if (u.kind == UnitKind::Audio) {
      ++info_.audioUnits;
    } else if (u.kind == UnitKind::Subpicture) {
      ++info_.subpictureUnits;
    }
  }
  if (!info_.dvd && info_.lastPts == 0 && info_.videoUnits == 0 && info_.audioUnits == 0) {
    *error = "no video or audio stream found";
    return false;
  }
  // The first sequence header (the search above left it at the front) and
  // the extensions behind it.
  if (found && es.size() >= 12) {
    info_.width = es[4] << 4 | es[5] >> 4;
    info_.height = (es[5] & 15) << 8 | es[6];
    info_.aspectCode = es[7] >> 4;
    info_.frameRateCode = es[7] & 15;
    info_.bitRate = (uint32_t(es[8]) << 10 | uint32_t(es[9]) << 2 | es[10] >> 6) * 400u;
    size_t end = 4;
    for (; end + 4 <= es.size() && end < kHeaderBytes; ++end) {
      if (!StartCodeAt(&es[end], es.size() - end)) continue;
      if (es[end + 3] == 0xB5) info_.mpeg2Video = true;
      if (es[end + 3] != 0xB5 && es[end + 3] != 0xB2) break;
    }
    info_.sequenceHeader.assign(es.begin(), es.begin() + long(end));
  }
  info_.endPts = info_.lastPts;
  if (lastVideoPts >= 0) {
    size_t picturesBehind = 0;  // picture start codes after the one lastVideoPts stamps
    pos_ = stampedAt;
    recent = recentAtStamp;
    for (bool stamped = true; Next(&u);) {
      Pes pes;
      if (u.kind != UnitKind::Video || !videoPes(u, &pes)) continue;
      const size_t pictures = CountPictureStarts(pes.payload, pes.payloadSize, &recent);
      picturesBehind += stamped ? (pictures ? pictures - 1 : 0) : pictures;
      stamped = false;
    }
    // Frame periods in 90 kHz ticks by frame_rate_code (a field picture
    // counts as a frame: the end is a bound, not a time).
    static const int64_t kPeriod[9] = {3003, 3754, 3750, 3600, 3003, 3000, 1800, 1502, 1500};
    const int64_t period = kPeriod[info_.frameRateCode >= 1 && info_.frameRateCode <= 8 ? info_.frameRateCode : 0];
    info_.endPts = std::max(info_.endPts, lastVideoPts + int64_t(picturesBehind + 1) * period);
  }
  info_.hasVideo = info_.videoUnits > 0;
  info_.hasAudio = info_.audioUnits > 0;
  info_.hasSubpicture = info_.subpictureUnits > 0;
  if (info_.hasVideo && info_.sequenceHeader.empty()) {
    *error = "the video stream has no sequence header";
    return false;
  }
  Rewind();
  return true;
}

bool ProgramStream::Next(Unit *unit) { return info_.dvd ? NextDvd(unit) : NextSystem(unit); }

bool ProgramStream::NextDvd(Unit *unit) {
  while (pos_ + kPack <= size_) {
    const uint8_t *pack = data_ + pos_;
    pos_ += kPack;
    bool mpeg2;
    int64_t scr;
    size_t h = PackHeader(pack, kPack, &mpeg2, &scr);
    if (!h || !mpeg2) continue;  // a damaged pack: skip it, as a player would
    scr_ = scr;
    h = PastSystemHeader(pack, kPack, h);
    Pes pes;
    if (!ParsePes(pack + h, kPack - h, true, &pes)) continue;
    UnitKind kind = UnitKind::Other;
    int sub = -1;
    if (pes.id == 0xBD && pes.payloadSize > 0) sub = pes.payload[0];
    if (pes.id == 0xE0) {
      kind = UnitKind::Video;
    } else if (pes.id == 0xBD && sub >= 0x20 && sub <= 0x3F) {
      if (info_.subpictureSubstream < 0) info_.subpictureSubstream = sub;
      kind = sub == info_.subpictureSubstream ? UnitKind::Subpicture : UnitKind::Other;
    } else if ((pes.id == 0xBD && sub >= 0 && IsPrivateAudio(sub)) || IsMpegAudio(pes.id)) {
      NoteAudioStream(pes.id, sub, pes.payload, pes.payloadSize, &info_);
      bool same = pes.id == info_.audioStreamId && (pes.id != 0xBD || sub == info_.audioSubstream);
      kind = same ? UnitKind::Audio : UnitKind::Other;
    }
    if (kind == UnitKind::Other) continue;
    unit->kind = kind;
    unit->data = pack;
    unit->size = kPack;
    unit->hasPts = pes.hasPts;
    unit->pts = pes.pts;
    unit->scr = scr_;
    return true;
  }
  return false;
}

bool ProgramStream::NextSystem(Unit *unit) {
  while (pos_ + 4 <= size_) {
    const uint8_t *p = data_ + pos_;
    size_t avail = size_ - pos_;
    if (!StartCodeAt(p, avail)) {
      ++pos_;  // resynchronise on the next start code
      continue;
    }
    int code = p[3];
    if (code == 0xB9) return false;  // program end
    if (code == 0xBA) {
      bool mpeg2;
      int64_t scr;
      size_t h = PackHeader(p, avail, &mpeg2, &scr);
      if (!h) {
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
      pos_ += 4;
      continue;
    }
    pos_ += pes.total;
    if (pes.id == 0xE0) {
      unit->kind = UnitKind::Video;
      unit->data = p;  // the whole PES packet
      unit->size = pes.total;
    } else if (IsMpegAudio(pes.id) && pes.payloadSize > 0) {
      NoteAudioStream(pes.id, -1, pes.payload, pes.payloadSize, &info_);
      if (pes.id != info_.audioStreamId) continue;
      unit->kind = UnitKind::Audio;
      unit->data = pes.payload;
      unit->size = pes.payloadSize;
    } else if (pes.id == 0xBD && pes.payloadSize > 0 && IsPrivateAudio(pes.payload[0])) {
      // AC-3 or LPCM as DVDs carry them: the payload behind the substream
      // header (and the LPCM header).
      const int sub = pes.payload[0];
      const size_t skip = (sub & 0xF8) == 0x80 ? 4 : 7;
      NoteAudioStream(pes.id, sub, pes.payload, pes.payloadSize, &info_);
      if (pes.id != info_.audioStreamId || sub != info_.audioSubstream || pes.payloadSize <= skip) continue;
      unit->kind = UnitKind::Audio;
      unit->data = pes.payload + skip;
      unit->size = pes.payloadSize - skip;
    } else {
      continue;
    }
    unit->hasPts = pes.hasPts;
    unit->pts = pes.pts;
    unit->scr = scr_;
    return true;
  }
  return false;
}

}  // namespace host
