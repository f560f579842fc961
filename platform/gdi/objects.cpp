/*
 * Keeps the table of live GDI objects and implements the calls that create, select, query and
 * delete them. A handle goes through Find or one of its typed variants, which yield null for
 * anything not in the table, and the call then works on the object's fields directly. The
 * selection counts and a bitmap's back pointer must stay in step with the slots of the DCs,
 * because DeleteObject and SelectObject decide by them. Resolve turns the state of a DC into the
 * pixels, clip and origin that drawing code uses. The table has no lock, so calls from several
 * threads need ordering from outside.
 */
#include <platform/screen.h>
#include <windows.h>

#include <algorithm>
#include <unordered_map>

#include "gdi_objects.h"

namespace platform {
namespace gdi {

namespace {

// The map owns the objects. The raw pointers beside it refer to stock entries of the same map and
// stay valid because DeleteObject leaves stock objects in place.
struct Registry {
  std::unordered_map<Object *, std::unique_ptr<Object>> live;
  Brush *stockBrushes[6] = {};
  Font *systemFont = nullptr;
  Font *guiFont = nullptr;
  Bitmap *stockBitmap = nullptr;  // the 1x1 monochrome bitmap of new memory DCs
};

// Builds the table on first use and never frees it, so it outlives static destructors. Stock
// objects go into the map directly: Register calls Reg, which would re-enter a static that is
// still being initialised.
Registry &Reg() {
  static Registry *reg = [] {
    auto *r = new Registry;
    static const COLORREF shades[5] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000};
    // The index is the stock brush number that GetStockObject receives: 0 to 4 run from white to
    // black, and 5 is the hollow brush.
    for (int i = 0; i < 6; ++i) {
      auto b = std::make_unique<Brush>();
      b->stock = true;
      if (i < 5)
        b->color = shades[i];
      else
        b->hollow = true;
      r->stockBrushes[i] = b.get();
      r->live.emplace(b.get(), std::move(b));
    }
    auto makeFont = [&](int height) {
      auto f = std::make_unique<Font>();
      f->stock = true;
      f->logfont.lfHeight = height;
      f->logfont.lfWeight = FW_NORMAL;
      f->logfont.lfCharSet = DEFAULT_CHARSET;
      Font *raw = f.get();
      r->live.emplace(raw, std::move(f));
      return raw;
    };
    // A positive height is a cell height and a negative one an em height, so these are a 16 pixel
    // cell and an 11 pixel em. Neither is realized here; FontOf does that at the first text call.
    r->systemFont = makeFont(16);
    r->guiFont = makeFont(-11);
    auto bm = std::make_unique<Bitmap>();
    bm->stock = true;
    bm->width = bm->height = 1;
    bm->bpp = 1;
    // The single pixel needs one bit, but its row is padded to 4 bytes.
    bm->stride = 4;
    bm->storage.assign(4, 0);
    bm->colors = {Rgb{0, 0, 0}, Rgb{255, 255, 255}};
    r->stockBitmap = bm.get();
    r->live.emplace(bm.get(), std::move(bm));
    return r;
  }();
  return *reg;
}

// Re-selecting the object already in the slot leaves its count unchanged: 1 drops to 0 and returns
// to 1. A null next just empties the slot.
void Select(Object *&slot, Object *next) {
  if (slot) --slot->selections;
  slot = next;
  if (slot) ++slot->selections;
}

// A Font * slot cannot bind to an Object *&, so the swap runs on a local copy that is cast back.
// The cast holds because next is a T or null.
template <typename T>
void SelectTyped(T *&slot, T *next) {
  Object *o = slot;
  Select(o, next);
  slot = static_cast<T *>(o);
}

// raw stays valid after the move because the table now owns the DC. A target DC gets no bitmap;
// Resolve finds its pixels through source.
DC *NewDC(bool memory) {
  auto dc = std::make_unique<DC>();
  dc->memory = memory;
  DC *raw = dc.get();
  Register(std::move(dc));
  SelectTyped(raw->font, StockSystemFont());
  SelectTyped(raw->brush, Reg().stockBrushes[WHITE_BRUSH]);
  if (memory) {
    SelectTyped(raw->bitmap, Reg().stockBitmap);
  }
  return raw;
}

// Has to run before Destroy. Otherwise the selected objects would keep a count that nothing
// lowers, DeleteObject would go on refusing them, and selectedInto would point at a freed DC.
void DeselectAll(DC *dc) {
  if (dc->bitmap && dc->bitmap->selectedInto == dc) dc->bitmap->selectedInto = nullptr;
  SelectTyped(dc->bitmap, static_cast<Bitmap *>(nullptr));
  SelectTyped(dc->font, static_cast<Font *>(nullptr));
  SelectTyped(dc->brush, static_cast<Brush *>(nullptr));
}

void Destroy(Object *o) { Reg().live.erase(o); }

}  // namespace

PixelLayout Bitmap::Layout() const {
  if (bpp <= 8) return LayoutIndexed(bpp, colors.data(), int(colors.size()));
  PixelLayout l;
  l.bpp = bpp;
  l.redMask = masks[0];
  l.greenMask = masks[1];
  l.blueMask = masks[2];
  return l;
}

// The returned bits point into storage, so they are good only while the bitmap lives and storage
// is not resized.
DrawTarget Bitmap::Target() {
  DrawTarget t;
  t.width = width;
  t.height = height;
  t.layout = Layout();
  if (topDown) {
    t.bits = storage.data();
    t.pitch = LONG(stride);
  } else {
    // A bottom-up bitmap stores its last row first, so the target starts at the end and steps
    // backwards. With height 4 and stride 8, row 0 is at offset 24 and row 3 at 24 - 3 * 8 = 0.
    t.bits = storage.data() + (height - 1) * stride;
    t.pitch = -LONG(stride);
  }
  return t;
}

Object *Find(HGDIOBJ handle) {
  if (!handle) return nullptr;
  auto it = Reg().live.find(static_cast<Object *>(handle));
  return it == Reg().live.end() ? nullptr : it->second.get();
}

DC *FindDC(HDC hdc) {
  Object *o = Find(hdc);
  return o && o->kind == Kind::DC ? static_cast<DC *>(o) : nullptr;
}

Bitmap *FindBitmap(HGDIOBJ handle) {
  Object *o = Find(handle);
  return o && o->kind == Kind::Bitmap ? static_cast<Bitmap *>(o) : nullptr;
}

Font *FindFont(HGDIOBJ handle) {
  Object *o = Find(handle);
  return o && o->kind == Kind::Font ? static_cast<Font *>(o) : nullptr;
}

HGDIOBJ Register(std::unique_ptr<Object> object) {
  Object *raw = object.get();
  Reg().live.emplace(raw, std::move(object));
  return raw;
}

Font *StockSystemFont() { return Reg().systemFont; }

// False means there is nothing to draw on, which TextOutA treats as success. A target DC asks its
// source on each call, so the surface may change between two draws.
bool Resolve(DC *dc, Surface *out) {
  if (dc->memory) {
    if (!dc->bitmap) return false;
    out->target = dc->bitmap->Target();
    out->clip = RECT{0, 0, dc->bitmap->width, dc->bitmap->height};
    out->origin = POINT{0, 0};
    return true;
  }
  if (!dc->source || !dc->source(&out->target) || !out->target.bits) return false;
  // The clip is the view cut to the target. A view of (-10, 5, 90, 55) on a 64x48 target gives (0,
  // 5, 64, 48).
  RECT &c = out->clip;
  c.left = std::max<LONG>(dc->view.left, 0);
  c.top = std::max<LONG>(dc->view.top, 0);
  c.right = std::min<LONG>(dc->view.right, out->target.width);
  c.bottom = std::min<LONG>(dc->view.bottom, out->target.height);
  // The origin keeps the uncut corner, so a view that starts at -10 still puts logical x 10 at
  // target x 0.
  out->origin = POINT{dc->view.left, dc->view.top};
  return c.right > c.left && c.bottom > c.top;
}

}  // namespace gdi

using namespace gdi;

// The cast to Object * comes first so that the handle holds the very address the table uses as its
// key.
HDC CreateTargetDC(TargetSource source, const RECT &view) {
  DC *dc = NewDC(false);
  dc->source = std::move(source);
  dc->view = view;
  return reinterpret_cast<HDC>(static_cast<Object *>(dc));
}

void DestroyTargetDC(HDC hdc) {
  DC *dc = FindDC(hdc);
  if (!dc || dc->memory) return;
  DeselectAll(dc);
  Destroy(dc);
}

bool IsTargetDC(HDC hdc) {
  DC *dc = FindDC(hdc);
  return dc && !dc->memory;
}

GdiLiveObjects LiveGdiObjects() {
  GdiLiveObjects n;
  for (auto &entry : Reg().live) {
    Object *o = entry.first;
    // Without this the 9 stock objects would show up in the counts.
    if (o->stock) continue;
    switch (o->kind) {
      case Kind::DC: ++n.dcs; break;
      case Kind::Bitmap: ++n.bitmaps; break;
      case Kind::Font: ++n.fonts; break;
      case Kind::Brush: ++n.brushes; break;
    }
  }
  return n;
}

}  // namespace platform

using namespace platform;
using namespace platform::gdi;

HDC CreateCompatibleDC(HDC hdc) {
  // The given DC is checked but nothing is copied from it; null is accepted too.
  if (hdc && !FindDC(hdc)) return nullptr;
  return reinterpret_cast<HDC>(static_cast<Object *>(NewDC(true)));
}

BOOL DeleteDC(HDC hdc) {
  DC *dc = FindDC(hdc);
  if (!dc || !dc->memory) return FALSE;  // window and surface DCs are released, not deleted
  DeselectAll(dc);
  Destroy(dc);
  return TRUE;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
  DC *dc = FindDC(hdc);
  Object *o = Find(object);
  if (!dc || !o) return nullptr;
  switch (o->kind) {
    case Kind::Bitmap: {
      auto *bm = static_cast<Bitmap *>(o);
      if (!dc->memory) return nullptr;
      // Stock bitmaps skip this check and never get selectedInto set, since new memory DCs share
      // the 1x1 one.
      if (!bm->stock && bm->selectedInto && bm->selectedInto != dc) return nullptr;  // one DC at a time
      Bitmap *old = dc->bitmap;
      // Clearing the old back pointer before setting the new one also keeps it right when bm is
      // already selected here.
      if (old && old->selectedInto == dc) old->selectedInto = nullptr;
      SelectTyped(dc->bitmap, bm);
      if (!bm->stock) bm->selectedInto = dc;
      return old;
    }
    case Kind::Font: {
      Font *old = dc->font;
      SelectTyped(dc->font, static_cast<Font *>(o));
      return old;
    }
    case Kind::Brush: {
      Brush *old = dc->brush;
      SelectTyped(dc->brush, static_cast<Brush *>(o));
      return old;
    }
    case Kind::DC: return nullptr;
  }
  return nullptr;
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
  DC *dc = FindDC(hdc);
  if (!dc) return nullptr;
  switch (type) {
    case OBJ_BITMAP: return dc->bitmap;
    case OBJ_FONT: return dc->font;
    case OBJ_BRUSH: return dc->brush;
  }
  return nullptr;
}

BOOL DeleteObject(HGDIOBJ object) {
  Object *o = Find(object);
  if (!o || o->kind == Kind::DC) return FALSE;
  // Reports success but leaves the object alive, as other DCs may be using it.
  if (o->stock) return TRUE;
  // An object still selected into a device context stays alive: the caller
  // has to select something else first.
  if (o->selections > 0) return FALSE;
  Destroy(o);
  return TRUE;
}

DWORD GetObjectType(HGDIOBJ object) {
  Object *o = Find(object);
  if (!o) return 0;
  switch (o->kind) {
    case Kind::DC: return static_cast<DC *>(o)->memory ? OBJ_MEMDC : OBJ_DC;
    case Kind::Bitmap: return OBJ_BITMAP;
    case Kind::Font: return OBJ_FONT;
    case Kind::Brush: return OBJ_BRUSH;
  }
  return 0;
}

int GetObjectA(HGDIOBJ object, int size, LPVOID out) {
  Object *o = Find(object);
  if (!o) return 0;
  if (o->kind == Kind::Font) {
    if (!out) return int(sizeof(LOGFONTA));
    if (size < int(sizeof(LOGFONTA))) return 0;
    std::memcpy(out, &static_cast<Font *>(o)->logfont, sizeof(LOGFONTA));
    return int(sizeof(LOGFONTA));
  }
  if (o->kind != Kind::Bitmap) return 0;
  auto *bm = static_cast<Bitmap *>(o);
  // A DIB section queried with a buffer that holds a BITMAP but not a DIBSECTION gets the shorter
  // structure.
  bool wantsDib = bm->dib && size >= int(sizeof(DIBSECTION));
  if (!out) return bm->dib ? int(sizeof(DIBSECTION)) : int(sizeof(BITMAP));
  if (size < int(sizeof(BITMAP))) return 0;
  BITMAP b{};
  b.bmType = 0;
  b.bmWidth = bm->width;
  b.bmHeight = bm->height;
  b.bmWidthBytes = LONG(bm->stride);
  b.bmPlanes = 1;
  b.bmBitsPixel = WORD(bm->bpp);
  b.bmBits = bm->dib ? bm->storage.data() : nullptr;
  if (!wantsDib) {
    std::memcpy(out, &b, sizeof(BITMAP));
    return int(sizeof(BITMAP));
  }
  DIBSECTION ds{};
  ds.dsBm = b;
  ds.dsBmih.biSize = sizeof(BITMAPINFOHEADER);
  ds.dsBmih.biWidth = bm->width;
  // The sign carries the row order: negative for top-down. bmHeight above stays positive either
  // way.
  ds.dsBmih.biHeight = bm->topDown ? -bm->height : bm->height;
  ds.dsBmih.biPlanes = 1;
  ds.dsBmih.biBitCount = WORD(bm->bpp);
  ds.dsBmih.biCompression = bm->compression;
  ds.dsBmih.biSizeImage = DWORD(bm->stride * bm->height);
  ds.dsBmih.biClrUsed = bm->bpp <= 8 ? DWORD(bm->colors.size()) : 0;
  for (int i = 0; i < 3; ++i) ds.dsBitfields[i] = bm->compression == BI_BITFIELDS ? bm->masks[i] : 0;
  std::memcpy(out, &ds, sizeof(DIBSECTION));
  return int(sizeof(DIBSECTION));
}

HGDIOBJ GetStockObject(int object) {
  if (object >= WHITE_BRUSH && object <= NULL_BRUSH) return Reg().stockBrushes[object];
  if (object == SYSTEM_FONT) return Reg().systemFont;
  if (object == DEFAULT_GUI_FONT) return Reg().guiFont;
  return nullptr;
}

HBRUSH CreateSolidBrush(COLORREF color) {
  auto b = std::make_unique<Brush>();
  // Dropping the high byte keeps stored colors apart from CLR_INVALID, which the color calls
  // return on failure.
  b->color = color & 0xFFFFFF;
  return reinterpret_cast<HBRUSH>(Register(std::move(b)));
}

int SetBkMode(HDC hdc, int mode) {
  DC *dc = FindDC(hdc);
  // 0 can signal failure because it is neither of the two valid modes.
  if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  int old = dc->bkMode;
  dc->bkMode = mode;
  return old;
}

int GetBkMode(HDC hdc) {
  DC *dc = FindDC(hdc);
  return dc ? dc->bkMode : 0;
}

COLORREF SetBkColor(HDC hdc, COLORREF color) {
  DC *dc = FindDC(hdc);
  if (!dc) return CLR_INVALID;
  COLORREF old = dc->bkColor;
  dc->bkColor = color & 0xFFFFFF;
  return old;
}

COLORREF GetBkColor(HDC hdc) {
  DC *dc = FindDC(hdc);
  return dc ? dc->bkColor : CLR_INVALID;
}

COLORREF SetTextColor(HDC hdc, COLORREF color) {
  DC *dc = FindDC(hdc);
  if (!dc) return CLR_INVALID;
  COLORREF old = dc->textColor;
  dc->textColor = color & 0xFFFFFF;
  return old;
}

COLORREF GetTextColor(HDC hdc) {
  DC *dc = FindDC(hdc);
  return dc ? dc->textColor : CLR_INVALID;
}

int SetTextCharacterExtra(HDC hdc, int extra) {
  DC *dc = FindDC(hdc);
  if (!dc) return int(0x80000000u);
  int old = dc->charExtra;
  dc->charExtra = extra;
  return old;
}

int GetTextCharacterExtra(HDC hdc) {
  DC *dc = FindDC(hdc);
  return dc ? dc->charExtra : int(0x80000000u);
}

// Nothing is queued: text drawing writes its pixels before it returns.
BOOL GdiFlush() { return TRUE; }
