// dvdgraph: plays an MPEG program stream through the registered decoder
// filters into files, or to a window and the sound device.
#include <getopt.h>
#include <streams.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "player.h"

namespace {

// Turns the command line into a PlayOptions and hands it to the player, whose return value becomes
// the exit status. ParseCommandLine first takes the options one by one, checking each value by
// itself, then the input name, and last the rules that span several options, such as one audio
// output at most. It stops at the first error and leaves the reason in a string, which main prints
// with the usage text before returning 2. Help and version print to standard output and exit from
// inside the parser, so nothing after them is checked.
const char kUsage[] =
    "usage: dvdgraph IN [--video OUT.y4m] [--audio OUT.wav] [--spdif OUT.spdif] [--play]\n"
    "                [--video-format yv12|yuy2|rgb24|rgb32|rgb565|rgb555] [--subpicture]\n"
    "                [--video-filter {CLSID}] [--audio-filter {CLSID}] [--log FILE] [--batch N] [--timeout SECONDS]\n";

const char kHelp[] =
    "Runs the program stream IN (a DVD VOB or an MPEG-1 system stream) through the\n"
    "video and audio decoder filters: into files (YUV4MPEG2, WAV or IEC 61937\n"
    "bursts; - is standard output), or with --play to a window and the sound device\n"
    "(q or Escape quits, space pauses). The decoders are the registered ones, or the\n"
    "two filter libraries beside this program when none is registered.\n"
    "  --video-format F  the video file takes pictures in F only (default: YV12 where\n"
    "                    the decoder gives it)\n"
    "  --subpicture      shows the first sub-picture stream on the pictures\n"
    "  --log FILE        one line per sample reaching an output\n"
    "  --batch N         samples handed to a decoder at a time (1 to 64, default 8)\n"
    "  --timeout S       gives up after S seconds\n"
    "Exit status: 0 when every output got its whole stream, 1 otherwise, 2 for a\n"
    "command-line error.\n";

// The names --video-format takes, compared exactly, so capitals are refused. A new entry also has
// to be added to the usage text, the help and the error message, which spell the names out.
const struct {
  const char *name;
  const GUID *subtype;
} kVideoFormats[] = {
    {"yv12", &MEDIASUBTYPE_YV12},   {"yuy2", &MEDIASUBTYPE_YUY2},     {"rgb24", &MEDIASUBTYPE_RGB24},
    {"rgb32", &MEDIASUBTYPE_RGB32}, {"rgb565", &MEDIASUBTYPE_RGB565}, {"rgb555", &MEDIASUBTYPE_RGB555},
};

// Numbered from 256, above any character code, so that no long option can be mistaken for 'h', ':'
// or '?' in the parser's switch.
enum Option {
  kVideo = 256,
  kAudio,
  kSpdif,
  kLog,
  kPlay,
  kVideoFormat,
  kSubpicture,
  kVideoFilter,
  kAudioFilter,
  kBatch,
  kTimeout,
  kHelpOption,
  kVersion
};

// Parses the command line; false with the reason in *error (usage errors).
bool ParseCommandLine(int argc, char **argv, host::PlayOptions *o, std::string *error) {
  // The first four entries must stay in the order of kVideo, kAudio, kSpdif and kLog: the message
  // for an empty file name finds the option's name at index c - kVideo, so kSpdif (258) gives
  // entry 2, "spdif".
  static const option kOptions[] = {
      {"video", required_argument, nullptr, kVideo},
      {"audio", required_argument, nullptr, kAudio},
      {"spdif", required_argument, nullptr, kSpdif},
      {"log", required_argument, nullptr, kLog},
      {"play", no_argument, nullptr, kPlay},
      {"video-format", required_argument, nullptr, kVideoFormat},
      {"subpicture", no_argument, nullptr, kSubpicture},
      {"video-filter", required_argument, nullptr, kVideoFilter},
      {"audio-filter", required_argument, nullptr, kAudioFilter},
      {"batch", required_argument, nullptr, kBatch},
      {"timeout", required_argument, nullptr, kTimeout},
      {"help", no_argument, nullptr, kHelpOption},
      {"version", no_argument, nullptr, kVersion},
      {nullptr, 0, nullptr, 0},
  };
  // Silences getopt's own messages. The colon that opens the option string makes a missing value
  // come back as ':' instead of '?', which lets the two get different messages.
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, ":h", kOptions, nullptr)) != -1;) {
    // The argument getopt stepped over last. For a missing value or an unknown long option that is
    // the option itself, as typed; where a value follows as its own argument it is the value, so
    // only the error cases use it.
    const std::string name = optind > 0 && optind <= argc ? argv[optind - 1] : "";
    const std::string v = optarg ? optarg : "";
    switch (c) {
      case kVideo:
      case kAudio:
      case kSpdif:
      case kLog:
        // Catches an empty value, as in --video= with nothing behind it: an empty string in the
        // options stands for an output that was not asked for, so the option would otherwise be
        // dropped silently.
        if (v.empty()) {
          *error = "--" + std::string(kOptions[c - kVideo].name) + " needs a file name";
          return false;
        }
        (c == kVideo ? o->video : c == kAudio ? o->audio : c == kSpdif ? o->spdif : o->log) = v;
        break;
      case kPlay: o->play = true; break;
      case kSubpicture: o->subpicture = true; break;
      case kVideoFormat: {
        bool known = false;
        for (const auto &f : kVideoFormats)
          if (v == f.name) o->videoFormat = *f.subtype, known = true;
        if (!known) {
          *error = "--video-format takes yv12, yuy2, rgb24, rgb32, rgb565 or rgb555";
          return false;
        }
        break;
      }
      case kVideoFilter:
      case kAudioFilter: {
        GUID g;
        if (!platform::StringToGuid(v.c_str(), &g)) {
          *error = std::string(c == kVideoFilter ? "--video-filter" : "--audio-filter") +
                   " needs a class identifier like {01234567-89AB-CDEF-0123-456789ABCDEF}";
          return false;
        }
        (c == kVideoFilter ? o->videoFilter : o->audioFilter) = g;
        break;
      }
      case kBatch:
      case kTimeout: {
        char *end = nullptr;
        const double n = std::strtod(v.c_str(), &end);
        const bool whole = c == kBatch;
        // Written as !(n >= low) so that NaN, which strtod accepts, is refused too. The range is
        // tested before int(n), so the conversion cannot overflow; 2.5 then fails for --batch
        // because int(2.5) is 2, while --timeout keeps fractions.
        if (v.empty() || *end || !(n >= (whole ? 1 : 0)) || n > (whole ? 64 : 86400) ||
            (whole && n != double(int(n)))) {
          *error = whole ? "--batch takes 1 to 64" : "--timeout takes 0 to 86400 seconds";
          return false;
        }
        if (whole)
          o->batch = int(n);
        else
          o->timeout = n;
        break;
      }
      case 'h':
      case kHelpOption:
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
        std::exit(0);
      case kVersion: std::printf("dvdgraph (Tarnveil) %s\n", OV_VERSION); std::exit(0);
      case ':':
        *error = name + (name == "--video" || name == "--audio" || name == "--spdif" || name == "--log"
                             ? " needs a file name"
                             : " needs a value");
        return false;
      default: *error = "unknown option " + name; return false;
    }
  }
  // What getopt left over is the input. An empty argument leaves the name empty and so counts as
  // no input at all.
  for (int i = optind; i < argc; ++i) {
    if (!o->input.empty()) {
      *error = "more than one input file";
      return false;
    }
    o->input = argv[i];
  }
  if (o->input.empty()) {
    *error = "no input file";
    return false;
  }
  if (!o->audio.empty() && !o->spdif.empty()) {
    *error = "--audio and --spdif exclude each other (one audio output)";
    return false;
  }
  // --log is not in this test: it may go with --play, as it names no output of the stream.
  if (o->play && (!o->video.empty() || !o->audio.empty() || !o->spdif.empty())) {
    *error = "--play shows the stream and writes no files: give --play or the files";
    return false;
  }
  // Counts the outputs named "-", the log included, since two writers would mix their bytes in one
  // stream: --video - with --log - makes 2 and is refused.
  int toStdout = 0;
  for (const std::string *f : {&o->video, &o->audio, &o->spdif, &o->log}) toStdout += *f == "-";
  if (toStdout > 1) {
    *error = "only one output can be standard output (-)";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  host::PlayOptions options;
  std::string error;
  if (!ParseCommandLine(argc, argv, &options, &error)) {
    std::fprintf(stderr, "dvdgraph: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  return host::RunPlayer(options, stderr);
}
