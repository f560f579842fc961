// Painting: the desktop's background, window frames and captions, client
// areas through WM_ERASEBKGND and WM_PAINT, and the drawing helpers the
// window manager and its controls paint with.
#include <platform/gdi.h>
#include <platform/screen.h>

#include <algorithm>
#include <cstring>

#include "user_impl.h"

namespace platform {
namespace user {

namespace {

// Draws frames, captions and text directly into the desktop's framebuffer and records which
// windows still have to be painted. Painter cuts all drawing to a clip that lies within the
// desktop. FrameOf turns style bits into border, caption and menu heights, and Relayout,
// PaintNonClient and HitTest all use it, so what is drawn matches what a click hits. Invalidate
// only sets flags; the message queue turns them into WM_PAINT, and BeginPaint clears them and asks
// the window to erase its background.
RECT Intersect(const RECT &a, const RECT &b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

bool Empty(const RECT &r) { return r.right <= r.left || r.bottom <= r.top; }

// Passed to CreateTargetDC as a function, which describes the framebuffer as it is at the time of
// the call.
bool DesktopTarget(DrawTarget *t) {
  Framebuffer f = DesktopFramebuffer();
  t->bits = f.bits;
  t->width = f.width;
  t->height = f.height;
  t->pitch = f.pitch;
  t->layout = f.layout;
  return true;
}

RECT DesktopRect() {
  Framebuffer f = DesktopFramebuffer();
  return RECT{0, 0, f.width, f.height};
}

const int kCaptionButton = 16;  // width of a caption box; its height is the caption's - 4

// One row shorter than the caption's 19, because PaintNonClient draws a line in the face colour on
// the last row.
RECT CaptionRect(const Window *w, const Frame &f) {
  return RECT{w->rect.left + f.border, w->rect.top + f.border, w->rect.right - f.border,
              w->rect.top + f.border + f.caption - 1};
}

RECT CloseBox(const Window *w, const Frame &f) {
  // Two pixels in from the top, right and bottom of the 18-row caption, which makes the box 16
  // wide and 14 high.
  RECT c = CaptionRect(w, f);
  return RECT{c.right - 2 - kCaptionButton, c.top + 2, c.right - 2, c.bottom - 2};
}

bool Active(const Window *w) { return GetActiveWindow() == w->handle; }

void PaintCaptionBox(Painter &p, RECT box, int glyph) {
  p.Fill(box, colors::kFace);
  p.Bevel(box, true, true);
  int cx = (box.left + box.right) / 2 - 1, cy = (box.top + box.bottom) / 2;
  switch (glyph) {
    case 0:  // close: a cross
      // Each row gets a piece of both strokes, two pixels wide. They start six columns apart, meet
      // at i = 0 and part again.
      for (int i = -3; i <= 3; ++i) {
        p.HLine(cx + i, cx + i + 2, cy + i, colors::kText);
        p.HLine(cx - i, cx - i + 2, cy + i, colors::kText);
      }
      break;
    case 1:  // maximize: a window outline
      p.Fill(RECT{cx - 4, cy - 4, cx + 5, cy - 2}, colors::kText);
      p.VLine(cx - 4, cy - 4, cy + 4, colors::kText);
      p.VLine(cx + 4, cy - 4, cy + 4, colors::kText);
      p.HLine(cx - 4, cx + 5, cy + 3, colors::kText);
      break;
    case 2:  // minimize: a bar at the bottom
      p.Fill(RECT{cx - 3, cy + 2, cx + 3, cy + 4}, colors::kText);
      break;
  }
}

}  // namespace

// Cutting the clip to the desktop here is what keeps Fill, which writes raw memory, inside the
// framebuffer.
Painter::Painter(const RECT &clip) : clip_(Intersect(clip, DesktopRect())) {}

void Painter::Fill(RECT r, Rgb c) {
  r = Intersect(r, clip_);
  if (Empty(r)) return;
  Framebuffer f = DesktopFramebuffer();
  DWORD pixel = RgbToPixel(c, f.layout);
  // The right and bottom edges are not painted, so rectangles that share an edge neither overlap
  // nor leave a gap.
  for (LONG y = r.top; y < r.bottom; ++y) {
    BYTE *row = f.bits + size_t(y) * size_t(f.pitch);
    for (LONG x = r.left; x < r.right; ++x) WritePixel(row, x, f.layout.bpp, pixel);
  }
}

void Painter::HLine(int x0, int x1, int y, Rgb c) { Fill(RECT{x0, y, x1, y + 1}, c); }
void Painter::VLine(int x, int y0, int y1, Rgb c) { Fill(RECT{x, y0, x + 1, y1}, c); }

void Painter::Bevel(RECT r, bool raised, bool deep) {
  Rgb outerLight = raised ? colors::kFace : colors::kShadow;
  Rgb outerDark = raised ? colors::kDark : colors::kHighlight;
  Rgb innerLight = raised ? colors::kHighlight : colors::kDark;
  Rgb innerDark = raised ? colors::kShadow : colors::kFace;
  // A shallow bevel is a single ring, so it takes the highlight and shadow colours that a deep one
  // keeps for its inner ring.
  if (!deep) {
    outerLight = raised ? colors::kHighlight : colors::kShadow;
    outerDark = raised ? colors::kShadow : colors::kHighlight;
  }
  HLine(r.left, r.right, r.top, outerLight);
  VLine(r.left, r.top, r.bottom, outerLight);
  // The dark edges are drawn after the light ones and so own the top right and bottom left
  // corners.
  HLine(r.left, r.right, r.bottom - 1, outerDark);
  VLine(r.right - 1, r.top, r.bottom, outerDark);
  if (!deep) return;
  HLine(r.left + 1, r.right - 1, r.top + 1, innerLight);
  VLine(r.left + 1, r.top + 1, r.bottom - 1, innerLight);
  HLine(r.left + 1, r.right - 1, r.bottom - 2, innerDark);
  VLine(r.right - 2, r.top + 1, r.bottom - 1, innerDark);
}

void Painter::Text(int x, int y, const std::string &text, Rgb c) {
  if (Empty(clip_) || text.empty()) return;
  HDC dc = CreateTargetDC(DesktopTarget, clip_);
  if (!dc) return;
  SelectObject(dc, GetStockObject(SYSTEM_FONT));
  // Only the glyphs are drawn, so whatever was filled behind the text stays visible.
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(c.r, c.g, c.b));
  // The DC's origin is the corner of the clip, so screen positions are shifted: with a clip
  // starting at x = 100, text at 110 is drawn at 10.
  TextOutA(dc, x - clip_.left, y - clip_.top, text.data(), int(text.size()));
  DestroyTargetDC(dc);
}

void Painter::TextIn(RECT r, int inset, const std::string &text, Rgb c) {
  // Text too long for the rectangle is cut off at its edge. The row is centred vertically by the
  // font's height.
  Painter inner(Intersect(r, clip_));
  inner.Text(r.left + inset, r.top + (r.bottom - r.top - kTextHeight) / 2, text, c);
}

int TextWidth(const std::string &text) {
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) return int(text.size()) * 8;
  // The same font that Painter::Text uses, so menu widths fit the text drawn later. Without a DC,
  // 8 pixels per character is assumed.
  SelectObject(dc, GetStockObject(SYSTEM_FONT));
  SIZE size{0, 0};
  GetTextExtentPoint32A(dc, text.data(), int(text.size()), &size);
  DeleteDC(dc);
  return size.cx;
}

// The rectangle is cut to the desktop first, so a popup partly off the screen saves only its
// visible part. The mode serial is kept so that Restore can tell whether the copy still fits the
// screen.
SavedPixels::SavedPixels(const RECT &r) : r_(Intersect(r, DesktopRect())), serial_(DesktopModeSerial()) {
  Framebuffer f = DesktopFramebuffer();
  int bytes = f.layout.bytesPerPixel();
  // Rows are packed without the framebuffer's padding: 100 pixels of 2 bytes take 200 bytes a row,
  // whatever the screen's pitch.
  pitch_ = LONG((r_.right - r_.left) * bytes);
  bytes_.resize(size_t(pitch_) * size_t(std::max(0, int(r_.bottom - r_.top))));
  for (LONG y = r_.top; y < r_.bottom; ++y)
    std::memcpy(bytes_.data() + size_t(y - r_.top) * size_t(pitch_),
                f.bits + size_t(y) * size_t(f.pitch) + size_t(r_.left) * bytes, size_t(pitch_));
}

void SavedPixels::Restore() const {
  if (serial_ != DesktopModeSerial()) return;  // the mode changed under the popup
  Framebuffer f = DesktopFramebuffer();
  int bytes = f.layout.bytesPerPixel();
  for (LONG y = r_.top; y < r_.bottom; ++y)
    std::memcpy(f.bits + size_t(y) * size_t(f.pitch) + size_t(r_.left) * bytes,
                bytes_.data() + size_t(y - r_.top) * size_t(pitch_), size_t(pitch_));
}

Frame FrameOf(DWORD style, DWORD exStyle, bool child, bool hasMenu) {
  Frame f;
  // The widest frame wins. WS_CAPTION includes the WS_DLGFRAME bit, so a captioned window has a
  // border of 3, or 4 if it can be resized.
  if (style & WS_THICKFRAME)
    f.border = 4;
  else if (style & WS_DLGFRAME)
    f.border = 3;
  else if (style & WS_BORDER)
    f.border = 1;
  if (exStyle & WS_EX_CLIENTEDGE) f.border += 2;
  // WS_CAPTION is made of two bits that each mean a border when alone, so both must be set. A
  // resizable window with a caption and a menu has its client area start 4 + 19 + 19 = 42 rows
  // down.
  if ((style & WS_CAPTION) == WS_CAPTION) f.caption = 19;
  if (!child && hasMenu) f.menu = 19;
  return f;
}

void Relayout(Window *w) {
  // Has to run after each change to the rectangle, the styles or the menu, because painting and
  // hit testing read the stored client area.
  Frame f = FrameOf(w->style, w->exStyle, (w->style & WS_CHILD) != 0, w->menu != nullptr);
  w->client = RECT{w->rect.left + f.border, w->rect.top + f.border + f.caption + f.menu, w->rect.right - f.border,
                   w->rect.bottom - f.border};
  // A window smaller than its own frame gets an empty client area instead of an inverted one.
  if (w->client.right < w->client.left) w->client.right = w->client.left;
  if (w->client.bottom < w->client.top) w->client.bottom = w->client.top;
}

void PaintNonClient(Window *w) {
  if (!w || w->bare || !Shown(w)) return;
  bool child = (w->style & WS_CHILD) != 0;
  Frame f = FrameOf(w->style, w->exStyle, child, w->menu != nullptr);
  // A child's frame must not spill over its parent's frame, so it is cut to the parent's client
  // area.
  RECT clip = w->rect;
  if (child)
    if (Window *p = Find(w->parent)) clip = Intersect(clip, p->client);
  Painter p(clip);
  RECT r = w->rect;
  // A plain one-pixel border is a dark line. Anything wider is drawn as strips along the four
  // sides, which leaves the client area untouched.
  if (f.border == 1 && !(w->exStyle & WS_EX_CLIENTEDGE)) {
    p.HLine(r.left, r.right, r.top, colors::kDark);
    p.HLine(r.left, r.right, r.bottom - 1, colors::kDark);
    p.VLine(r.left, r.top, r.bottom, colors::kDark);
    p.VLine(r.right - 1, r.top, r.bottom, colors::kDark);
  } else if (f.border > 1) {
    // The frame: a raised edge, then the face colour to the client.
    p.Fill(RECT{r.left, r.top, r.right, r.top + f.border}, colors::kFace);
    p.Fill(RECT{r.left, r.bottom - f.border, r.right, r.bottom}, colors::kFace);
    p.Fill(RECT{r.left, r.top, r.left + f.border, r.bottom}, colors::kFace);
    p.Fill(RECT{r.right - f.border, r.top, r.right, r.bottom}, colors::kFace);
    p.Bevel(r, true, true);
    if (w->exStyle & WS_EX_CLIENTEDGE) {
      RECT inner{w->client.left - 2, w->client.top - 2, w->client.right + 2, w->client.bottom + 2};
      p.Bevel(inner, false, true);
    }
  }
  if (f.caption) {
    RECT cap = CaptionRect(w, f);
    bool active = Active(w);
    p.Fill(cap, active ? colors::kActiveCaption : colors::kInactiveCaption);
    p.HLine(cap.left, cap.right, cap.bottom, colors::kFace);
    // The three boxes and their gaps take up 52 pixels from the right, and the title stops at 56.
    // That room is kept even when no boxes are drawn.
    p.TextIn(RECT{cap.left, cap.top, cap.right - 3 * kCaptionButton - 8, cap.bottom}, 4, w->text,
             active ? colors::kCaptionText : colors::kInactiveCaptionText);
    if (w->style & WS_SYSMENU) {
      RECT box = CloseBox(w, f);
      PaintCaptionBox(p, box, 0);
      // Either style brings both boxes, so the caption looks the same whichever one is set.
      if (w->style & (WS_MAXIMIZEBOX | WS_MINIMIZEBOX)) {
        RECT max{box.left - 2 - kCaptionButton, box.top, box.left - 2, box.bottom};
        RECT min{max.left - kCaptionButton, box.top, max.left, box.bottom};
        PaintCaptionBox(p, max, 1);
        PaintCaptionBox(p, min, 2);
      }
    }
  }
  if (f.menu) PaintMenuBar(w);
}

// Takes screen coordinates and does not check whether the window is visible.
int HitTest(Window *w, POINT pt) {
  auto in = [&](const RECT &r) { return pt.x >= r.left && pt.x < r.right && pt.y >= r.top && pt.y < r.bottom; };
  if (!w || !in(w->rect)) return HTNOWHERE;
  if (in(w->client)) return HTCLIENT;
  bool child = (w->style & WS_CHILD) != 0;
  Frame f = FrameOf(w->style, w->exStyle, child, w->menu != nullptr);
  if (f.caption) {
    RECT cap = CaptionRect(w, f);
    // Tested before the caption because the close box lies inside it. The maximize and minimize
    // boxes have no result of their own and count as caption.
    if ((w->style & WS_SYSMENU) && in(CloseBox(w, f))) return HTCLOSE;
    if (in(cap)) return HTCAPTION;
  }
  if (f.menu && MenuBarItemAt(w, pt) >= 0) return HTMENU;
  // The empty part of the bar to the right of the last item still belongs to the menu.
  if (f.menu) {
    RECT bar{w->client.left, w->client.top - f.menu, w->client.right, w->client.top};
    if (in(bar)) return HTMENU;
  }
  return HTBORDER;
}

void Invalidate(Window *w, bool erase) {
  if (!w || w->bare) return;
  w->needsPaint = true;
  // An erase request sticks: a later call without erase does not cancel it before the window is
  // painted or validated.
  w->needsErase = w->needsErase || erase;
  for (HWND c : w->children) Invalidate(Find(c), erase);
}

void RepaintArea(const RECT &area) {
  Painter p(area);
  // The desktop colour goes down first, then the frames in the order Stack gives, so later windows
  // cover earlier ones. Client areas are only marked and get painted when their threads next read
  // WM_PAINT.
  p.Fill(area, colors::kDesktop);
  for (HWND h : Stack()) {
    Window *w = Find(h);
    if (!w || w->bare || !w->visible) continue;
    RECT overlap = Intersect(w->rect, area);
    if (Empty(overlap)) continue;
    PaintNonClient(w);
    Invalidate(w, true);
  }
}

}  // namespace user
}  // namespace platform

using namespace platform;
using namespace platform::user;

DWORD GetSysColor(int index) {
  auto rgb = [](Rgb c) { return DWORD(RGB(c.r, c.g, c.b)); };
  switch (index) {
    case COLOR_BACKGROUND: return rgb(colors::kDesktop);
    case COLOR_ACTIVECAPTION: return rgb(colors::kActiveCaption);
    case COLOR_INACTIVECAPTION: return rgb(colors::kInactiveCaption);
    case COLOR_CAPTIONTEXT: return rgb(colors::kCaptionText);
    case COLOR_WINDOW: return rgb(colors::kWindow);
    case COLOR_WINDOWTEXT:
    case COLOR_MENUTEXT:
    case COLOR_BTNTEXT:
    case COLOR_WINDOWFRAME: return rgb(colors::kText);
    case COLOR_HIGHLIGHT: return rgb(colors::kSelection);
    case COLOR_HIGHLIGHTTEXT:
    case COLOR_BTNHIGHLIGHT: return rgb(colors::kHighlight);
    case COLOR_BTNSHADOW: return rgb(colors::kShadow);
    case COLOR_MENU:
    case COLOR_SCROLLBAR:
    case COLOR_BTNFACE:
    default: return rgb(colors::kFace);
  }
}

int FillRect(HDC hdc, const RECT *rect, HBRUSH brush) {
  if (!hdc || !rect || !brush) return 0;
  // A system colour's brush is the colour's index plus one.
  bool system = reinterpret_cast<uintptr_t>(brush) <= 31;
  // A value from 1 to 31 stands for a system colour, so COLOR_WINDOW + 1, which is 6, means index
  // 5. A temporary brush is made for it.
  HBRUSH use = system ? CreateSolidBrush(GetSysColor(int(reinterpret_cast<uintptr_t>(brush)) - 1)) : brush;
  HGDIOBJ old = SelectObject(hdc, use);
  BOOL ok =
      old ? PatBlt(hdc, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, PATCOPY) : FALSE;
  // The old brush goes back before the temporary one is deleted, since GDI objects should not be
  // deleted while selected. A brush passed in by the caller is left alone.
  if (old) SelectObject(hdc, old);
  if (system) DeleteObject(use);
  return ok ? 1 : 0;
}

HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint) {
  Window *w = Find(hwnd);
  if (!w || !paint) return nullptr;
  std::memset(paint, 0, sizeof *paint);
  // Remembered before the flags are cleared. They are cleared before the window procedure is
  // called, so an invalidation made during erasing counts as a new request.
  bool erase = w->needsErase;
  w->needsPaint = false;
  w->needsErase = false;
  // A child's frame is drawn along with its contents, while top-level frames are painted by
  // RepaintArea and other callers of PaintNonClient.
  if (w->style & WS_CHILD) PaintNonClient(w);
  HDC hdc = GetDC(hwnd);
  paint->hdc = hdc;
  // Always the whole client area in client coordinates, since no smaller dirty region is recorded.
  paint->rcPaint = RECT{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
  paint->fErase = TRUE;
  if (erase && hdc) paint->fErase = SendMessageA(hwnd, WM_ERASEBKGND, WPARAM(hdc), 0) ? FALSE : TRUE;
  return hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT *paint) {
  if (!paint) return FALSE;
  // Gives back the DC that BeginPaint obtained, so the two calls must be paired. The paint flags
  // were already cleared there.
  if (paint->hdc) ReleaseDC(hwnd, paint->hdc);
  return TRUE;
}

// The rectangle is ignored and the whole window is marked, children included. A null window marks
// every window in the stack.
BOOL InvalidateRect(HWND hwnd, const RECT *, BOOL erase) {
  if (!hwnd) {
    for (HWND h : Stack()) Invalidate(Find(h), erase != FALSE);
    return TRUE;
  }
  Window *w = Find(hwnd);
  if (!w) return FALSE;
  Invalidate(w, erase != FALSE);
  return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT *) {
  Window *w = Find(hwnd);
  if (!w) return FALSE;
  // Unlike Invalidate, this does not reach the children, which stay due for painting.
  w->needsPaint = false;
  w->needsErase = false;
  return TRUE;
}

BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom) {
  if (!rect) return FALSE;
  *rect = RECT{left, top, right, bottom};
  return TRUE;
}

BOOL PtInRect(const RECT *rect, POINT pt) {
  // The left and top edges are inside, the right and bottom ones are not: 0 to 10 contains 0 and 9
  // but not 10.
  return rect && pt.x >= rect->left && pt.x < rect->right && pt.y >= rect->top && pt.y < rect->bottom;
}

BOOL IntersectRect(LPRECT out, const RECT *a, const RECT *b) {
  if (!out || !a || !b) return FALSE;
  *out = platform::user::Intersect(*a, *b);
  // Rectangles that only touch, such as 0 to 5 and 5 to 9, share no pixel. They give FALSE and an
  // all-zero result.
  if (Empty(*out)) {
    *out = RECT{0, 0, 0, 0};
    return FALSE;
  }
  return TRUE;
}
