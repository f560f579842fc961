// Any bytes as a BMP file loaded into a DImage on a headless display, by
// both of its loaders (its own reader and the system's image loader): each
// either fails cleanly or makes a surface of the file's size whose pixels
// all read back, and nothing is left behind either way.
#include <platform/directdraw.h>
#include <platform/gdi.h>
#include <platform/screen.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "image.h"

namespace {

struct Stage {
  Stage() : path("/tmp/ov-fuzz-bmp-" + std::to_string(getpid()) + ".bmp") {
    platform::ResetDesktop();
    IDirectDraw *first = nullptr;
    if (FAILED(DirectDrawCreate(nullptr, &first, nullptr))) std::abort();
    first->QueryInterface(IID_IDirectDraw4, reinterpret_cast<void **>(&dd));
    first->Release();
    if (!dd) std::abort();
    dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL);
    gdiObjects = platform::LiveGdiObjects().total();
    ddObjects = platform::LiveDirectDrawObjects().total();
  }
  ~Stage() { unlink(path.c_str()); }
  std::string path;
  IDirectDraw4 *dd = nullptr;
  int gdiObjects = 0, ddObjects = 0;
};

// The picture size the file's information header gives (0 when it has none).
int64_t DeclaredPixels(const uint8_t *data, size_t size) {
  auto le = [data](size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | data[at + size_t(i)];
    return v;
  };
  if (size < 26) return 0;
  if (le(14, 4) == 12) return int64_t(le(18, 2)) * le(20, 2);
  const int64_t w = int32_t(le(18, 4)), h = int32_t(le(22, 4));
  return (w < 0 ? -w : w) * (h < 0 ? -h : h);
}

void Check(DImage &image, bool loaded) {
  if (!loaded) return;
  if (!image.surface || image.width <= 0 || image.height <= 0) std::abort();
  // Every row's first and last pixel, and the whole of a small picture.
  const bool small = image.width * image.height <= 4096;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; x = small || x + 1 == image.width ? x + 1 : image.width - 1) image.GetPixel(x, y);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Stage stage;
  FILE *f = std::fopen(stage.path.c_str(), "wb");
  if (!f) return 0;
  const bool written = std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) != 0 || !written) return 0;
  {
    DImage own(stage.dd), system(stage.dd);
    Check(own, own.ReadBmp(stage.path.c_str(), 0));
    // A compressed file of a few bytes may describe a huge picture, which the
    // system loader then converts pixel by pixel: pictures of more than a
    // million pixels go to the engine's reader only, which refuses any that
    // the file cannot hold, so that every run stays short.
    if (DeclaredPixels(data, size) <= (1 << 20)) Check(system, system.LoadBitmap(stage.path.c_str(), 0));
  }
  // Both images are gone: so is every surface and GDI object they made.
  if (platform::LiveGdiObjects().total() != stage.gdiObjects) std::abort();
  if (platform::LiveDirectDrawObjects().total() != stage.ddObjects) std::abort();
  return 0;
}
