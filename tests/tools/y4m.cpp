// YUV4MPEG2 reading and PSNR.
#include "y4m.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace testtools {

// Loads the whole file, then walks it by position. On false, video may already hold the new size
// and some frames.
bool ReadY4m(const std::string &path, Y4mVideo *video) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::vector<uint8_t> d;
  uint8_t buf[1 << 16];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) d.insert(d.end(), buf, buf + n);
  std::fclose(f);
  // Gives the index of the next newline, or d.size() when there is none; callers must tell the two
  // apart.
  auto line_end = [&](size_t from) {
    for (size_t i = from; i < d.size(); ++i)
      if (d[i] == '\n') return i;
    return d.size();
  };
  const size_t header_end = line_end(0);
  if (header_end >= d.size() || d.size() < 9 || std::memcmp(d.data(), "YUV4MPEG2", 9) != 0) return false;
  const std::string header(d.begin(), d.begin() + static_cast<long>(header_end));
  // The leading space ties the match to the start of a tag; atoi then stops at the space after the
  // number.
  size_t w = header.find(" W"), h = header.find(" H");
  if (w == std::string::npos || h == std::string::npos) return false;
  video->width = std::atoi(header.c_str() + w + 2);
  video->height = std::atoi(header.c_str() + h + 2);
  if (video->width <= 0 || video->height <= 0) return false;
  // Chroma sizes round up: a 5x3 picture has 3x2 chroma planes, so a frame takes 15 + 2 * 6 = 27
  // bytes.
  const size_t cw = static_cast<size_t>(video->width + 1) / 2, ch = static_cast<size_t>(video->height + 1) / 2;
  const size_t frame = static_cast<size_t>(video->width) * static_cast<size_t>(video->height) + 2 * cw * ch;
  video->frames.clear();
  for (size_t pos = header_end + 1; pos < d.size();) {
    const size_t e = line_end(pos);
    // Catches a cut last frame and also a frame line without a newline, where e is already
    // d.size().
    if (e + 1 + frame > d.size()) return false;
    video->frames.emplace_back(d.begin() + static_cast<long>(e + 1), d.begin() + static_cast<long>(e + 1 + frame));
    pos = e + 1 + frame;
  }
  return true;
}

Y4mPsnr ComparePsnr(const Y4mVideo &a, const Y4mVideo &b) {
  Y4mPsnr r;
  const size_t n = std::min(a.frames.size(), b.frames.size());
  // With nothing comparable, worst drops from its initial 99 to 0, so the result cannot pass for a
  // perfect match.
  if (n == 0 || a.width != b.width || a.height != b.height) {
    r.worst = 0;
    return r;
  }
  const size_t luma = static_cast<size_t>(a.width) * static_cast<size_t>(a.height);
  const size_t chroma = static_cast<size_t>((a.width + 1) / 2) * static_cast<size_t>((a.height + 1) / 2);
  // The three planes lie back to back in a frame, so each is found by offset alone.
  const size_t offset[3] = {0, luma, luma + chroma}, length[3] = {luma, chroma, chroma};
  for (size_t f = 0; f < n; ++f) {
    for (int p = 0; p < 3; ++p) {
      double se = 0;
      for (size_t i = 0; i < length[p]; ++i) {
        const int dlt = a.frames[f][offset[p] + i] - b.frames[f][offset[p] + i];
        se += dlt * dlt;
      }
      const double mse = se / static_cast<double>(length[p]);
      // Equal planes would divide by zero, so they count as 99; a mean squared error of 1 gives
      // about 48.13.
      const double psnr = mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
      r.average[p] += psnr / static_cast<double>(n);
      // Strictly less, so the earliest of equal lows is kept, and worst_frame stays -1 when all
      // planes are equal.
      if (psnr < r.worst) {
        r.worst = psnr;
        r.worst_frame = static_cast<int>(f);
      }
    }
  }
  return r;
}

}  // namespace testtools
