// The GDI stand-in's objects. A handle is the address of its object; every
// call looks the handle up among the live objects first, so a stale or
// foreign handle fails cleanly instead of being followed.
#pragma once

#include <platform/gdi.h>

#include <memory>
#include <vector>

namespace platform {
namespace gdi {

enum class Kind { DC, Bitmap, Font, Brush };

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Kind kind;
  bool stock = false;
  int selections = 0;  // device contexts that have it selected
};

struct Bitmap : Object {
  Bitmap() : Object(Kind::Bitmap) {}
  int width = 0, height = 0;  // height > 0
  int bpp = 0;
  bool topDown = false;
  bool dib = false;  // a DIB section (else a device bitmap)
  int64_t stride = 0;
  std::vector<BYTE> storage;
  std::vector<Rgb> colors;  // indexed depths
  DWORD masks[3] = {0, 0, 0};
  DWORD compression = BI_RGB;  // BI_RGB or BI_BITFIELDS, as reported
  struct DC *selectedInto = nullptr;

  PixelLayout Layout() const;
  DrawTarget Target();
};

struct RealizedFont;

struct Font : Object {
  Font() : Object(Kind::Font) {}
  LOGFONTA logfont{};
  std::shared_ptr<RealizedFont> realized;
};

struct Brush : Object {
  Brush() : Object(Kind::Brush) {}
  COLORREF color = 0xFFFFFF;
  bool hollow = false;
};

struct DC : Object {
  DC() : Object(Kind::DC) {}
  bool memory = false;  // a memory DC (draws on its selected bitmap)
  Bitmap *bitmap = nullptr;
  Font *font = nullptr;
  Brush *brush = nullptr;
  int bkMode = OPAQUE;
  COLORREF bkColor = 0xFFFFFF;
  COLORREF textColor = 0x000000;
  int charExtra = 0;
  TargetSource source;  // target DCs
  RECT view{0, 0, 0, 0};
};

// The live object behind a handle, or null when the handle is not a live
// object of that kind.
Object *Find(HGDIOBJ handle);
DC *FindDC(HDC hdc);
Bitmap *FindBitmap(HGDIOBJ handle);
Font *FindFont(HGDIOBJ handle);

// Registers a new object and returns its handle.
HGDIOBJ Register(std::unique_ptr<Object> object);

Font *StockSystemFont();

// What a DC draws on now: the memory, its clip rectangle in target
// coordinates and the offset from the DC's logical coordinates.
struct Surface {
  DrawTarget target;
  RECT clip;
  POINT origin;
};
bool Resolve(DC *dc, Surface *out);

// Text (text.cpp).
bool MeasureText(DC *dc, const char *text, int length, SIZE *size);
bool DrawTextRun(DC *dc, const Surface &surface, int x, int y, const char *text, int length);
void FillRect(const Surface &surface, RECT rect, DWORD pixel);
bool TextMetrics(DC *dc, TEXTMETRICA *tm);
std::shared_ptr<RealizedFont> Realize(const LOGFONTA &lf, std::string *error);

}  // namespace gdi
}  // namespace platform
