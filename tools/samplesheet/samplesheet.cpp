// Draws the sample sprite sheets and lists what PKX files hold.
//   samplesheet make PREFIX     writes PREFIX24.bmp and PREFIX8.bmp
//   samplesheet list FILE...    prints each file's images, sizes and hot spots
#include <pkx_format.h>

#include <cmath>
#include <cstdio>
#include "cli.h"
#include <cstring>
#include <string>

#include "bmp_writer.h"

using testtools::BmpImage;

namespace {
constexpr int kCellW = 32, kCellH = 40, kFrames = 8, kRows = 2;

// Colours: the key (magenta) and four inks, as red | green << 8 | blue << 16
// for 24 bits and as palette indices 0..4 for 8 bits.
constexpr uint32_t kRgb[5] = {0xFF00FF, 0x203060, 0x80B0F0, 0x2080C0, 0x104010};

void Plot(BmpImage *s, int x, int y, uint32_t value) {
  if (x >= 0 && y >= 0 && x < s->width && y < s->height) s->Fill(x, y, 1, 1, value);
}

void Line(BmpImage *s, int x0, int y0, int x1, int y1, uint32_t value) {
  const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
  for (int i = 0; i <= steps; ++i) {
    const int x = x0 + (steps ? (x1 - x0) * i / steps : 0), y = y0 + (steps ? (y1 - y0) * i / steps : 0);
    Plot(s, x, y, value);
    Plot(s, x + 1, y, value);  // two pixels thick
  }
}

// A stick figure in one cell: row 0 walks, row 1 jumps; the feet rest on
// the cell's bottom row, where the hot spot (16, 39) is. The head's top is
// at row 7 - lift - bob, so even at the jump's height (lift 6) the figure
// keeps the cell's top row clear and stays inside its own cell.
void DrawFrame(BmpImage *s, int row, int frame, const uint32_t ink[5]) {
  const int cx = frame * kCellW, cy = row * kCellH;
  const double phase = frame * 2 * M_PI / kFrames;
  const int lift = row == 1 ? int(std::lround(6 * std::fabs(std::sin(phase)))) : 0;
  const int bob = row == 0 ? int(std::lround(std::fabs(std::sin(phase)))) : 0;
  const int hipX = cx + 15, hipY = cy + 27 - lift - bob, neckY = cy + 16 - lift - bob;
  const int swing = int(std::lround(7 * std::sin(phase)));
  // Legs: the foot that swings forward is raised.
  const int raise = row == 0 ? int(std::lround(3 * std::cos(phase))) : 0;
  Line(s, hipX, hipY, hipX + swing, cy + 39 - lift - std::max(0, raise), ink[4]);
  Line(s, hipX, hipY, hipX - swing, cy + 39 - lift - std::max(0, -raise), ink[4]);
  Line(s, hipX, hipY, hipX, neckY, ink[1]);                    // body
  Line(s, hipX, neckY + 3, hipX - swing, neckY + 11, ink[3]);  // arms
  Line(s, hipX, neckY + 3, hipX + swing, neckY + 11, ink[3]);
  for (int y = -4; y <= 4; ++y)  // head
    for (int x = -4; x <= 4; ++x)
      if (x * x + y * y <= 17) Plot(s, hipX + x, neckY - 5 + y, ink[2]);
}

BmpImage DrawSheet(int bitsPerPixel) {
  BmpImage sheet(kCellW * kFrames, kCellH * kRows, bitsPerPixel);
  uint32_t ink[5];
  for (int i = 0; i < 5; ++i) {
    ink[i] = bitsPerPixel == 8 ? uint32_t(i) : kRgb[i];
    if (bitsPerPixel == 8) sheet.SetColor(i, uint8_t(kRgb[i]), uint8_t(kRgb[i] >> 8), uint8_t(kRgb[i] >> 16));
  }
  sheet.Fill(0, 0, sheet.width, sheet.height, ink[0]);
  for (int row = 0; row < kRows; ++row)
    for (int frame = 0; frame < kFrames; ++frame) DrawFrame(&sheet, row, frame, ink);
  return sheet;
}

int List(const char *path) {
  PkxFileSource source;
  if (!source.Open(path)) {
    std::fprintf(stderr, "Cannot open \"%s\"\n", path);
    return 1;
  }
  PkxReader reader(&source);
  PkxHeader h;
  PkxStatus status = reader.ReadHeader(&h);
  if (status != PKX_OK) {
    std::fprintf(stderr, "%s: %s\n", path, PkxStatusText(status));
    return 1;
  }
  std::printf("%s: %u images, %d bits, %s rows, sheet %d x %d\n", path, unsigned(h.imageCount), h.bitsPerPixel,
              h.runLength ? "run-length" : "raw", int(h.sheetWidth), int(h.sheetHeight));
  for (DWORD i = 0; i < h.imageCount; ++i) {
    PkxFrameRecord r;
    status = reader.ReadRecord(i, &r);
    if (status != PKX_OK) {
      std::fprintf(stderr, "%s: image %u: %s\n", path, unsigned(i), PkxStatusText(status));
      return 1;
    }
    std::printf("  image %2u: %3d x %3d, hot spot (%d, %d), %d bytes\n", unsigned(i), int(r.width), int(r.height),
                int(r.hotX), int(r.hotY), int(r.size));
  }
  return 0;
}
}  // namespace

int main(int argc, char **argv) {
  static const char kUsage[] = "usage: samplesheet make PREFIX | samplesheet list FILE...\n";
  if (cli::Answered(
          argc, argv, "samplesheet", kUsage,
          "make writes the sample sheets PREFIX24.bmp and PREFIX8.bmp; list prints the images of PKX files.\n"))
    return 0;
  if (argc == 3 && std::strcmp(argv[1], "make") == 0) {
    for (int bpp : {24, 8}) {
      const std::string path = std::string(argv[2]) + std::to_string(bpp) + ".bmp";
      if (!testtools::WriteFileBytes(path, testtools::MakeBmp(DrawSheet(bpp)))) {
        std::fprintf(stderr, "Cannot write \"%s\"\n", path.c_str());
        return 1;
      }
      std::printf("%s: %d x %d, %d bits, %d rows of %d frames of %d x %d\n", path.c_str(), kCellW * kFrames,
                  kCellH * kRows, bpp, kRows, kFrames, kCellW, kCellH);
    }
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "list") == 0) {
    int result = 0;
    for (int i = 2; i < argc; ++i) result |= List(argv[i]);
    return result;
  }
  return cli::UsageError("samplesheet", kUsage, "");
}
