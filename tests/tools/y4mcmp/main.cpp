// y4mcmp: compares two 4:2:0 YUV4MPEG2 files frame by frame, in file order.
//
//   y4mcmp A.y4m B.y4m [--offset N]
//
// Prints one line: "frames A B psnr Y Cb Cr min M at F" (averages over the
// frames both have, the lowest plane PSNR of any frame and its index; 99 for
// equal planes). Files of 4:4:4 or 4:2:2 pictures are read too; chroma of
// two layouts is not compared. --offset N compares frame i of A with frame i + N of B.
// Exit status 0 when both files were read and have the same size, else 1.
// The files are read one frame at a time, so long HD streams cost little.
#include <cmath>
#include <cstdio>
#include "cli.h"
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Reader {
  FILE *f = nullptr;
  int width = 0, height = 0;
  size_t frame_bytes = 0, luma_bytes = 0, chroma_bytes = 0;

  bool Open(const char *path) {
    f = std::fopen(path, "rb");
    if (!f) return false;
    std::string header;
    if (!Line(&header) || header.compare(0, 9, "YUV4MPEG2") != 0) return false;
    const size_t w = header.find(" W"), h = header.find(" H");
    if (w == std::string::npos || h == std::string::npos) return false;
    width = std::atoi(header.c_str() + w + 2);
    height = std::atoi(header.c_str() + h + 2);
    if (width <= 0 || height <= 0) return false;
    // 4:2:0 unless the header says 4:4:4 or 4:2:2 (dvdgraph's RGB pictures).
    const size_t c = header.find(" C");
    const std::string chroma = c == std::string::npos ? "420" : header.substr(c + 2, 3);
    size_t cw = static_cast<size_t>(width + 1) / 2, ch = static_cast<size_t>(height + 1) / 2;
    if (chroma == "444") cw = width, ch = height;
    if (chroma == "422") ch = height;
    luma_bytes = static_cast<size_t>(width) * static_cast<size_t>(height);
    chroma_bytes = cw * ch;
    frame_bytes = luma_bytes + 2 * chroma_bytes;
    return true;
  }
  bool Line(std::string *line) {
    line->clear();
    for (int c; (c = std::fgetc(f)) != EOF;) {
      if (c == '\n') return true;
      line->push_back(static_cast<char>(c));
    }
    return false;
  }
  // The next frame; false at the end (or a cut frame).
  bool Next(std::vector<unsigned char> *frame) {
    std::string line;
    if (!Line(&line) || line.compare(0, 5, "FRAME") != 0) return false;
    frame->resize(frame_bytes);
    return std::fread(frame->data(), 1, frame_bytes, f) == frame_bytes;
  }
};

}  // namespace

int main(int argc, char **argv) {
  static const char kUsage[] = "usage: y4mcmp A.y4m B.y4m [--offset N]\n";
  if (cli::Answered(argc, argv, "y4mcmp", kUsage,
                    "Compares two YUV4MPEG2 files picture by picture (B from picture N with --offset).\n"))
    return 0;
  long offset = 0;
  std::vector<const char *> files;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--offset") == 0 && i + 1 < argc)
      offset = std::atol(argv[++i]);
    else if (cli::IsOption(argv[i]))
      return cli::UsageError("y4mcmp", kUsage, std::string("unknown option ") + argv[i]);
    else
      files.push_back(argv[i]);
  }
  if (files.size() != 2) return cli::UsageError("y4mcmp", kUsage, "two files are needed");
  Reader a, b;
  if (!a.Open(files[0]) || !b.Open(files[1])) {
    std::fprintf(stderr, "y4mcmp: cannot read %s\n", a.f && a.width ? files[1] : files[0]);
    return 1;
  }
  if (a.width != b.width || a.height != b.height) {
    std::printf("size %dx%d %dx%d\n", a.width, a.height, b.width, b.height);
    return 1;
  }
  // Chroma planes of different layouts are not compared (PSNR 0).
  const size_t luma = a.luma_bytes, chroma = a.chroma_bytes == b.chroma_bytes ? a.chroma_bytes : 0;
  const size_t start[3] = {0, luma, luma + chroma}, length[3] = {luma, chroma, chroma};
  const int planes = chroma ? 3 : 1;
  std::vector<unsigned char> fa, fb;
  long na = 0, nb = 0, both = 0;
  for (long skip = offset; skip < 0 && a.Next(&fa); skip++) na++;
  for (long skip = 0; skip < offset && b.Next(&fb); skip++) nb++;
  double sum[3] = {0, 0, 0}, worst = 99;
  long worst_frame = -1;
  for (;;) {
    const bool ha = a.Next(&fa), hb = b.Next(&fb);
    na += ha;
    nb += hb;
    if (!ha || !hb) break;
    for (int p = 0; p < planes; p++) {
      double se = 0;
      for (size_t i = start[p]; i < start[p] + length[p]; i++) {
        const int d = fa[i] - fb[i];
        se += d * d;
      }
      const double psnr = se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(length[p]) / se);
      sum[p] += psnr;
      if (psnr < worst) {
        worst = psnr;
        worst_frame = both;
      }
    }
    both++;
  }
  while (a.Next(&fa)) na++;
  while (b.Next(&fb)) nb++;
  const double n = both ? static_cast<double>(both) : 1.0;
  std::printf("frames %ld %ld psnr %.2f %.2f %.2f min %.2f at %ld\n", na, nb, sum[0] / n, sum[1] / n, sum[2] / n,
              both ? worst : 0.0, worst_frame);
  return 0;
}
