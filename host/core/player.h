// Building and running the graph of the filter host:
//   pack source -> video decoder -> video sink
//               (sub-pictures into the video decoder)
//               -> audio decoder -> audio sink
// The decoders are created through the registry: by class identifier when
// one is given, else the registered filter of highest merit whose input
// takes the stream.
#pragma once

#include <guiddef.h>

#include <cstdio>
#include <string>

namespace host {

struct PlayOptions {
  std::string input;
  std::string video;             // YUV4MPEG2 file (raw bytes when the decoder's output is no picture)
  std::string audio;             // WAV file
  std::string spdif;             // raw IEC 61937 bursts
  std::string log;               // one line per sample reaching a sink
  bool play = false;             // a window and the sound device
  GUID videoFormat = GUID_NULL;  // the video file's only format (YV12, YUY2, RGB...), else any
  bool subpicture = false;       // show the first sub-picture stream
  GUID videoFilter = GUID_NULL;
  GUID audioFilter = GUID_NULL;
  int batch = 8;       // samples per ReceiveMultiple (1: Receive)
  double timeout = 0;  // seconds; 0 waits for the end
};

// Returns the exit status: 0 when every stream ended, 1 otherwise; messages
// go to `messages`.
int RunPlayer(const PlayOptions &options, FILE *messages);

}  // namespace host
