// dvdgraph: plays an MPEG program stream through the registered decoder
// filters into files, or to a window and the sound device.
#include <cstdio>

#include "player.h"

int main(int argc, char **argv) {
  host::PlayOptions options;
  std::string error;
  if (!host::ParseCommandLine(argc, argv, &options, &error)) {
    std::fputs(error.c_str(), stderr);
    return 2;
  }
  return host::RunPlayer(options, stderr);
}
