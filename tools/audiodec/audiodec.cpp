// audiodec IN OUT.wav [options]
//
// Decodes an audio elementary stream (AC-3 or MPEG audio Layer I/II) through
// the OVAudio engines into a 16-bit WAV file (stereo; MPEG audio as many
// channels as its first frame), fed the way the filter feeds them: the whole
// stream in one buffer, the reader placed on each frame, one frame per call,
// a frame decoded only once all of it (by its own header) is there. Frames
// follow one another; after bytes that are no frame, a sync word counts only
// when a frame of the same rate begins where its own header says it ends.
// Frames that play as silence for damage, and bytes skipped, are summed up
// in one line on stderr.
//
//   --spdif        pass-through: the output holds the IEC 61937 bursts
//   --raw          no WAV header (the bare PCM or bursts)
//   --surround     the surround-compatible downmix
//   --dualmono N   dual-mono choice 0..3 (default 2)
//   --mute         every frame silent
//   --plain        the plain paths (no MMX flag); --nosse keeps MMX without SSE;
//                  --noavx2 keeps SSE without the AVX2 forms
//   --type T       the stream type, ac3 or mpeg (default: from the first frame)
//   --verbose      one line per frame on stderr
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ac3_decoder.h"
#include "ac3_internal.h"
#include "audio_bitreader.h"
#include "audio_cpu.h"
#include "mpeg_audio_decoder.h"
#include "output_file.h"

namespace {

struct Options {
  const char *in = nullptr;
  const char *out = nullptr;
  bool verbose = false, spdif = false, raw = false, surround = false, mute = false, plain = false, nosse = false,
       noavx2 = false;
  int dualMono = 2;
  std::string type;
};

void PutLe(std::vector<BYTE> &v, uint32_t x, int bytes) {
  for (int i = 0; i < bytes; ++i) v.push_back(static_cast<BYTE>(x >> (8 * i)));
}

// The output file: a WAV header (rewritten with the sizes at the end; a
// pipe keeps one whose sizes say "unknown") followed by the samples as they
// come. It is written under a temporary name and put in place once whole.
class Output {
 public:
  explicit Output(const Options &o)
      : raw_(o.raw),
        buffer_(new char[kBufferBytes]),
        file_(o.out, OutputFile::kDashIsStdout | OutputFile::kNoSync),
        f_(file_.Open()) {
    // Large writes: a frame's samples are a few kilobytes.
    if (f_) std::setvbuf(f_, buffer_.get(), _IOFBF, kBufferBytes);
    seekable_ = f_ && lseek(fileno(f_), 0, SEEK_CUR) >= 0;
    if (f_ && !raw_) WriteHeader(48000);
  }
  bool ok() const { return f_ != nullptr && good_; }
  void SetChannels(int channels) { channels_ = channels; }
  void Write(const BYTE *p, size_t n) {
    if (f_ && std::fwrite(p, 1, n, f_) != n) good_ = false;
    bytes_ += n;
  }
  // Puts the file in place when `keep` and everything was written;
  // otherwise nothing is left of it.
  bool Finish(DWORD rate, bool keep) {
    if (!f_) return false;
    if (!raw_ && seekable_ && keep) {
      if (std::fseek(f_, 0, SEEK_SET) != 0) good_ = false;
      WriteHeader(rate);
    }
    f_ = nullptr;
    return file_.Finish(keep && good_) && good_;
  }

 private:
  void WriteHeader(DWORD rate) {
    std::vector<BYTE> h;
    uint32_t size = static_cast<uint32_t>(bytes_);
    h.insert(h.end(), {'R', 'I', 'F', 'F'});
    PutLe(h, seekable_ ? 36 + size : 0xFFFFFFFFu, 4);
    h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutLe(h, 16, 4);
    PutLe(h, 1, 2);
    PutLe(h, channels_, 2);
    PutLe(h, rate, 4);
    PutLe(h, rate * 2 * channels_, 4);
    PutLe(h, 2 * channels_, 2);
    PutLe(h, 16, 2);
    h.insert(h.end(), {'d', 'a', 't', 'a'});
    PutLe(h, seekable_ ? size : 0xFFFFFFFFu, 4);
    if (std::fwrite(h.data(), 1, h.size(), f_) != h.size()) good_ = false;
  }
  static constexpr size_t kBufferBytes = 1 << 20;
  bool raw_;
  std::unique_ptr<char[]> buffer_;  // outlives the stream: it closes before the members go
  OutputFile file_;
  FILE *f_;
  bool seekable_ = false;
  bool good_ = true;
  size_t bytes_ = 0;
  int channels_ = 2;
};

// How the stream went: frames decoded (also muted on request), frames that
// gave silence for damage (and of those, failed CRCs), bytes that were no
// frame.
struct Tally {
  size_t decoded = 0, silenced = 0, crc = 0, skipped = 0;
  void Count(AudioFrameError e) {
    if (e == kAudioFrameOk)
      ++decoded;
    else
      ++silenced;
    if (e == kAudioFrameCrc) ++crc;
  }
};

// The length and rate a frame's header gives (0 when it is refused or cut off).
DWORD FrameBytes(bool ac3, const BYTE *p, const BYTE *end, DWORD *rate) {
  *rate = 0;
  if (ac3) {
    DWORD n = Ac3FrameBytes(p, end);
    if (n) *rate = p[4] >> 6;
    return n;
  }
  MpegAudioHeader h;
  if (!ReadMpegAudioHeader(p, end, &h)) return 0;
  *rate = h.sampleRate | DWORD(h.layer) << 24;
  return h.frameBytes;
}

bool IsSync(bool ac3, const BYTE *p) { return ac3 ? p[0] == 0x0B && p[1] == 0x77 : IsMpegAudioSync(p); }

// True when a frame begins at p that a frame of the same rate (and layer)
// follows where its header says it ends, or that ends the data.
bool IsConfirmedFrame(bool ac3, const BYTE *p, const BYTE *end) {
  DWORD rate, next;
  const DWORD n = end - p >= 2 && IsSync(ac3, p) ? FrameBytes(ac3, p, end, &rate) : 0;
  if (!n || static_cast<size_t>(end - p) < n) return false;
  return static_cast<size_t>(end - p) == n || (FrameBytes(ac3, p + n, end, &next) && next == rate);
}

// The first confirmed frame from p on; end when there is none.
const BYTE *FindConfirmedFrame(bool ac3, const BYTE *p, const BYTE *end) {
  for (; end - p >= 2; ++p)
    if (IsConfirmedFrame(ac3, p, end)) return p;
  return end;
}

// Where the frame after the one at `at` begins: right where its header says
// it ends when a sync word is there (a damaged header there makes a damaged
// frame, which plays as silence), else the next confirmed frame. What lies
// between is skipped, unless it has the length of whole frames like this
// one (give or take a padding slot each): those are frames whose sync word
// was damaged, *lost of them, to play as silence. Behind a refused header
// the search starts right after its sync word.
const BYTE *NextFrame(bool ac3, const BYTE *at, const BYTE *end, Tally *t, size_t *lost) {
  *lost = 0;
  DWORD rate;
  const DWORD n = FrameBytes(ac3, at, end, &rate);
  if (!n) {
    const BYTE *next = FindConfirmedFrame(ac3, at + 1, end);
    t->skipped += static_cast<size_t>(next - at - 1);
    return next;
  }
  const BYTE *frameEnd = at + n;
  if (end - frameEnd < 2) return end;
  if (IsSync(ac3, frameEnd)) return frameEnd;
  const BYTE *next = FindConfirmedFrame(ac3, frameEnd, end);
  const size_t gap = static_cast<size_t>(next - frameEnd), frames = (gap + n / 2) / n;
  if (next < end && frames && gap + 4 * frames >= frames * n && gap <= frames * n + 4 * frames) {
    *lost = frames;
    t->silenced += frames;
  } else {
    t->skipped += gap;
  }
  return next;
}

// The AC-3 road: one frame per call while a whole frame is buffered.
DWORD DecodeAc3(const Options &o, const BYTE *data, size_t size, Output &out, Tally *t) {
  AudioDecoderOwner owner;
  owner.streamType = kAudioStreamAc3;
  CAc3Decoder dec(&owner, nullptr);
  dec.Reset();
  dec.SetPassThrough(o.spdif ? 1 : 0);
  dec.SetSurround(o.surround ? 1 : 0);
  dec.SetDualMonoChannel(static_cast<WORD>(o.dualMono));
  const BYTE *end = data + size;
  std::vector<BYTE> frame(kAc3OutputBytes);
  const BYTE *at = FindConfirmedFrame(true, data, end);
  t->skipped += static_cast<size_t>(at - data);
  while (end - at >= 2) {
    DWORD len = Ac3FrameBytes(at, end);
    if (len && static_cast<size_t>(end - at) < len) break;  // the last frame is cut short
    AudioOutputBlock block;
    block.output = frame.data();
    block.bytesFree = kAc3OutputBytes;
    AudioBitReaderSet(at, end);
    dec.DecodeFrame(&block, o.mute ? 1 : 0);
    t->Count(owner.frameError);
    out.Write(frame.data(), block.bytesProduced);
    if (o.verbose) {
      std::fprintf(stderr, "frame at %ld: %d bytes, %d blocks, acmod %d, error %d, crc %04x\n",
                   static_cast<long>(at - data), ac3::g_layout.frameBytes, ac3::g_layout.blocksParsed, ac3::g.bsi.acmod,
                   ac3::g.blockError, AudioBitReader.crc);
    }
    size_t lost;
    at = NextFrame(true, at, end, t, &lost);
    std::fill(frame.begin(), frame.end(), 0);
    for (; lost; --lost) out.Write(frame.data(), kAc3OutputBytes);
  }
  return owner.inputSampleRate ? owner.inputSampleRate : 48000;
}

// The MPEG audio road: the reader on each frame, one frame per call while a
// whole frame is buffered. The WAV header takes the channel count and rate
// of the first frame.
DWORD DecodeMpeg(const Options &o, const BYTE *data, size_t size, Output &out, Tally *t) {
  if (o.plain) ovaudio::CpuFeatureFlags &= ~CPU_FEATURE_SSE;
  AudioDecoderOwner owner;
  owner.streamType = kAudioStreamMpeg;
  CMpegAudioDecoder dec(&owner);
  const BYTE *end = data + size;
  std::vector<BYTE> frame(kMpegMaxOutputBytes);
  DWORD rate = 0;
  const BYTE *at = FindConfirmedFrame(false, data, end);
  t->skipped += static_cast<size_t>(at - data);
  while (end - at >= 2) {
    DWORD len = MpegAudioFrameBytes(at, end);
    if (len && static_cast<size_t>(end - at) < len) break;  // the last frame is cut short
    AudioOutputBlock block;
    block.output = frame.data();
    block.bytesFree = kMpegMaxOutputBytes;
    AudioBitReaderSet(at, end);
    int result = dec.DecodeFrames(&block, o.mute ? 1 : 0);
    const MpegAudioHeader &h = dec.Header();
    if (!rate && len) {
      rate = h.sampleRate;
      out.SetChannels(h.channels);
    }
    if (result == 0)
      t->Count(owner.frameError);
    else
      ++t->silenced;
    out.Write(frame.data(), block.bytesProduced);
    if (o.verbose) {
      std::fprintf(stderr, "frame at %ld: %u bytes, layer %d, mode %d, %u Hz, %u kbit/s, result %d\n",
                   static_cast<long>(at - data), block.bytesProduced, h.layer, h.mode, h.sampleRate, h.bitRate, result);
    }
    size_t lost;
    at = NextFrame(false, at, end, t, &lost);
    std::fill(frame.begin(), frame.end(), 0);
    for (; lost; --lost) out.Write(frame.data(), block.bytesProduced);
  }
  return rate ? rate : 48000;
}

const char kUsage[] =
    "usage: audiodec IN OUT.wav [--spdif] [--raw] [--surround] [--dualmono 0-3] [--mute]"
    " [--plain] [--nosse] [--noavx2] [--type ac3|mpeg] [--verbose]\n";

int Usage(const std::string &why) {
  std::fprintf(stderr, "audiodec: %s\n%s", why.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  enum { kSpdif = 256, kRaw, kVerbose, kSurround, kMute, kPlain, kNoSse, kNoAvx2, kDualMono, kType, kVersion };
  static const option kOptions[] = {{"spdif", no_argument, nullptr, kSpdif},
                                    {"raw", no_argument, nullptr, kRaw},
                                    {"verbose", no_argument, nullptr, kVerbose},
                                    {"surround", no_argument, nullptr, kSurround},
                                    {"mute", no_argument, nullptr, kMute},
                                    {"plain", no_argument, nullptr, kPlain},
                                    {"nosse", no_argument, nullptr, kNoSse},
                                    {"noavx2", no_argument, nullptr, kNoAvx2},
                                    {"dualmono", required_argument, nullptr, kDualMono},
                                    {"type", required_argument, nullptr, kType},
                                    {"help", no_argument, nullptr, 'h'},
                                    {"version", no_argument, nullptr, kVersion},
                                    {nullptr, 0, nullptr, 0}};
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, ":h", kOptions, nullptr)) != -1;) {
    const std::string arg = optarg ? optarg : "";
    switch (c) {
      case kSpdif: o.spdif = true; break;
      case kRaw: o.raw = true; break;
      case kVerbose: o.verbose = true; break;
      case kSurround: o.surround = true; break;
      case kMute: o.mute = true; break;
      case kPlain: o.plain = true; break;
      case kNoSse: o.nosse = true; break;
      case kNoAvx2: o.noavx2 = true; break;
      case kDualMono:
        if (arg.size() != 1 || arg[0] < '0' || arg[0] > '3') return Usage("--dualmono takes 0, 1, 2 or 3");
        o.dualMono = arg[0] - '0';
        break;
      case kType:
        if (arg != "ac3" && arg != "mpeg") return Usage("--type takes ac3 or mpeg");
        o.type = arg;
        break;
      case 'h':
        std::fputs(kUsage, stdout);
        std::puts("Decodes an AC-3 or MPEG audio Layer I/II stream into a 16-bit WAV file (OUT - is standard output).");
        return 0;
      case kVersion: std::printf("audiodec (Tarnveil) %s\n", OV_VERSION); return 0;
      case ':': return Usage(std::string(argv[optind - 1]) + " needs a value");
      default: return Usage(std::string("unknown option ") + argv[optind - 1]);
    }
  }
  if (argc - optind != 2) return Usage(argc - optind < 2 ? "an input and an output file are needed" : "too many files");
  o.in = argv[optind];
  o.out = argv[optind + 1];

  ovaudio::InitCpuFlags();
  if (o.plain) ovaudio::CpuHasMmx = 0;
  if (o.nosse) ovaudio::CpuFeatureFlags &= ~CPU_FEATURE_SSE;
  if (o.noavx2) ovaudio::CpuHasAvx2 = 0;

  FILE *f = std::fopen(o.in, "rb");
  if (!f) {
    std::fprintf(stderr, "audiodec: cannot open %s: %s\n", o.in, std::strerror(errno));
    return 1;
  }
  struct stat st;
  if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "audiodec: %s: is a directory\n", o.in);
    std::fclose(f);
    return 1;
  }
  // The whole stream: in one read when its size is known (into memory that
  // is not cleared first), then in chunks for whatever follows (or all of
  // it, from a pipe).
  size_t size = 0, capacity = 0;
  if (std::fseek(f, 0, SEEK_END) == 0) {
    long length = std::ftell(f);
    std::rewind(f);
    if (length > 0) capacity = static_cast<size_t>(length);
  }
  std::unique_ptr<BYTE[]> buffer(new BYTE[capacity + 65536]);
  size_t n;
  while ((n = std::fread(buffer.get() + size, 1, capacity + 65536 - size, f)) > 0) {
    size += n;
    if (capacity + 65536 - size < 65536) {
      capacity = 2 * (capacity + 65536);
      std::unique_ptr<BYTE[]> larger(new BYTE[capacity + 65536]);
      std::memcpy(larger.get(), buffer.get(), size);
      buffer = std::move(larger);
    }
  }
  std::fclose(f);
  const BYTE *const data = buffer.get();

  // The stream type: given, or from the first confirmed frame (or the
  // first sync word when there is none).
  std::string type = o.type;
  for (const BYTE *p = data, *end = data + size; type.empty() && end - p >= 2; ++p) {
    if (IsConfirmedFrame(true, p, end))
      type = "ac3";
    else if (IsConfirmedFrame(false, p, end))
      type = "mpeg";
  }
  if (type.empty()) {
    for (size_t i = 0; i + 1 < size && type.empty(); ++i) {
      if (data[i] == 0x0B && data[i + 1] == 0x77)
        type = "ac3";
      else if (data[i] == 0xFF && data[i + 1] >= 0xF0)
        type = "mpeg";
    }
  }
  if (type.empty()) {
    std::fprintf(stderr, "audiodec: %s: no AC-3 or MPEG audio sync word\n", o.in);
    return 1;
  }
  Output out(o);
  if (!out.ok()) {
    std::fprintf(stderr, "audiodec: cannot write %s: %s\n", o.out, std::strerror(errno));
    return 1;
  }
  Tally t;
  DWORD rate = type == "ac3" ? DecodeAc3(o, data, size, out, &t) : DecodeMpeg(o, data, size, out, &t);
  if (!out.Finish(rate, t.decoded > 0) && t.decoded > 0) {
    std::fprintf(stderr, "audiodec: cannot write %s: %s\n", o.out, std::strerror(errno));
    return 1;
  }
  if (t.decoded == 0) {
    std::fprintf(stderr, "audiodec: %s: no %s frame could be decoded\n", o.in, type == "ac3" ? "AC-3" : "MPEG audio");
    return 1;
  }
  // Damage that was concealed: the output is whole, and says so.
  if (t.silenced || t.skipped)
    std::fprintf(
        stderr,
        "audiodec: %s: stream errors: %zu of %zu frames played as silence (%zu failed their CRC), %zu bytes skipped\n",
        o.in, t.silenced, t.silenced + t.decoded, t.crc, t.skipped);
  return 0;
}
