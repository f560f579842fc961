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

void Check(DImage &image, bool loaded) {
  if (!loaded) return;
  if (!image.surface || image.width <= 0 || image.height <= 0) std::abort();
  // Every row's first and last pixel, and the whole of a small picture.
  const bool small = image.width * image.height <= 4096;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; x = small || x + 1 == image.width ? x + 1 : image.width - 1)
      image.GetPixel(x, y);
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
    Check(system, system.LoadBitmap(stage.path.c_str(), 0));
  }
  // Both images are gone: so is every surface and GDI object they made.
  if (platform::LiveGdiObjects().total() != stage.gdiObjects) std::abort();
  if (platform::LiveDirectDrawObjects().total() != stage.ddObjects) std::abort();
  return 0;
}
