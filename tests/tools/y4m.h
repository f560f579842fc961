// YUV4MPEG2 (4:2:0) files for the video tests: reading and comparing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testtools {

struct Y4mVideo {
  int width = 0, height = 0;
  std::vector<std::vector<uint8_t>> frames;  // Y, then Cb, then Cr, each (w+1)/2 x (h+1)/2
};

// Reads a 4:2:0 YUV4MPEG2 file; false when it cannot be read or parsed.
bool ReadY4m(const std::string &path, Y4mVideo *video);

// Peak signal-to-noise ratio of one plane of two frames (99 when equal).
struct Y4mPsnr {
  double average[3] = {0, 0, 0};  // per plane, averaged over the frames
  double worst = 99;              // lowest of any plane of any frame
  int worst_frame = -1;
};
Y4mPsnr ComparePsnr(const Y4mVideo &a, const Y4mVideo &b);

}  // namespace testtools
