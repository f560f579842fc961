// The common controls' trackbar: a thumb on a horizontal channel, moved by
// dragging, by clicks beside the thumb (a page at a time) and by the arrow,
// page, home and end keys once it has the focus.
#include <commctrl.h>

#include <algorithm>

#include "user_impl.h"

namespace platform {
namespace user {

namespace {

// Implements a slider control as a window procedure with its state attached to the window.
// TrackbarProc creates the state at WM_NCCREATE, and the later messages fetch it through StateOf.
// XOf and PosAt convert between positions and desktop pixels for painting, hit testing and
// dragging. User input goes through MoveTo, which clamps and repaints, and then Notify tells the
// parent. RegisterSystemClasses has to run before a program can create such a window by its class
// name.
struct Trackbar : ControlState {
  // min <= max and pos within them hold after every change: range setters swap reversed limits and
  // clamp pos again. std::clamp needs that order.
  LONG min = 0, max = 100, pos = 0;
  LONG page = 20, line = 1;
  LONG ticFreq = 1;
  // True from a press on the thumb until the release or the loss of the capture.
  bool tracking = false;
  int grab = 0;  // where in the thumb the drag took it
};

const int kThumbWidth = 11;
const int kThumbHeight = 16;
const int kMargin = 8;  // channel end to client edge

// Null for a window without control state or with that of another control class.
Trackbar *StateOf(Window *w) { return w ? dynamic_cast<Trackbar *>(w->control.get()) : nullptr; }

LONG Left(Window *w) { return w->client.left + kMargin; }
// Never left of Left, so the span can't go negative. A client from 0 to 200 gives 8 and 191; one
// only 10 wide gives 8 and 8.
LONG Right(Window *w) { return std::max(Left(w), w->client.right - kMargin - 1); }

// Adding half the range rounds to the nearest pixel, and the product is 64 bits wide to avoid
// overflow. With range 0 to 100 on pixels 8 to 191, position 50 gives (9150 + 50) / 100 = 92, so x
// is 100.
LONG XOf(Window *w, const Trackbar &t, LONG pos) {
  if (t.max <= t.min) return Left(w);
  return Left(w) + LONG((int64_t(pos - t.min) * (Right(w) - Left(w)) + (t.max - t.min) / 2) / (t.max - t.min));
}

// The inverse of XOf: x 100 in the same example gives (9200 + 91) / 183 = 50. Points beyond the
// channel clamp to the ends.
LONG PosAt(Window *w, const Trackbar &t, LONG x) {
  LONG span = Right(w) - Left(w);
  // An empty span or range would divide by zero below.
  if (span <= 0 || t.max <= t.min) return t.min;
  LONG pos = t.min + LONG((int64_t(x - Left(w)) * (t.max - t.min) + span / 2) / span);
  return std::clamp(pos, t.min, t.max);
}

RECT ThumbRect(Window *w, const Trackbar &t) {
  LONG x = XOf(w, t, t.pos);
  LONG top = w->client.top + 2;
  // The thumb is 11 wide, so x 100 gives 95 up to but not including 106, with x as its middle
  // pixel.
  return RECT{x - kThumbWidth / 2, top, x - kThumbWidth / 2 + kThumbWidth, top + kThumbHeight};
}

void Paint(Window *w) {
  Trackbar *t = StateOf(w);
  // Painter draws straight into the framebuffer, and setters call Paint outside WM_PAINT, so a
  // hidden window has to stop here.
  if (!t || !Shown(w)) return;
  Painter p(w->client);
  p.Fill(w->client, colors::kFace);
  LONG channelTop = w->client.top + 8;
  RECT channel{Left(w) - 2, channelTop, Right(w) + 3, channelTop + 4};
  p.Bevel(channel, false, true);
  if ((w->style & TBS_AUTOTICKS) && !(w->style & TBS_NOTICKS)) {
    LONG y = w->client.top + kThumbHeight + 3;
    // A step below 1 would keep the tick loop from advancing.
    LONG step = std::max<LONG>(1, t->ticFreq);
    // Every tick while they stand at least 3 pixels apart, else the ends.
    bool dense = t->max > t->min && (Right(w) - Left(w)) * step / (t->max - t->min) < 3;
    for (LONG v = t->min; v <= t->max && !dense; v += step) p.VLine(XOf(w, *t, v), y, y + 3, colors::kText);
    // The end ticks are drawn even when the others are too dense, and one pixel longer. On a 183
    // pixel span with range 100, step 1 gives 1 pixel and is dense; step 5 gives 9 and is not.
    p.VLine(XOf(w, *t, t->min), y, y + 4, colors::kText);
    p.VLine(XOf(w, *t, t->max), y, y + 4, colors::kText);
  }
  RECT thumb = ThumbRect(w, *t);
  p.Fill(thumb, colors::kFace);
  p.Bevel(thumb, true, true);
  if (t->tracking) p.Fill(RECT{thumb.left + 3, thumb.top + 3, thumb.right - 3, thumb.bottom - 3}, colors::kShadow);
}

void Notify(HWND hwnd, Window *w, int code, LONG pos) {
  UINT message = (w->style & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
  // Only the two thumb codes carry the position, in the high word; for the others the parent asks
  // with TBM_GETPOS. The message is sent synchronously, so pos must be updated before the call.
  WPARAM wp = (code == TB_THUMBTRACK || code == TB_THUMBPOSITION) ? MAKEWPARAM(code, pos) : WPARAM(code);
  SendMessageA(w->parent, message, wp, LPARAM(hwnd));
}

// Moves the thumb (clamped); true when it moved.
bool MoveTo(Window *w, Trackbar *t, LONG pos) {
  pos = std::clamp(pos, t->min, t->max);
  // False lets a drag within the same position pass without repainting or notifying.
  if (pos == t->pos) return false;
  t->pos = pos;
  Paint(w);
  return true;
}

}  // namespace

LRESULT CALLBACK TrackbarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Window *w = Find(hwnd);
  if (!w) return 0;
  // The state must exist before StateOf runs; messages arriving earlier get default handling.
  // WM_NCCREATE itself still ends in DefWindowProcA.
  if (message == WM_NCCREATE) w->control = std::make_unique<Trackbar>();
  Trackbar *t = StateOf(w);
  if (!t) return DefWindowProcA(hwnd, message, wParam, lParam);
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      Paint(w);
      EndPaint(hwnd, &ps);
      return 0;
    }
    // Claims the background as erased, because Paint fills the whole client area itself.
    case WM_ERASEBKGND: return 1;
    case TBM_GETPOS: return t->pos;
    case TBM_GETRANGEMIN: return t->min;
    case TBM_GETRANGEMAX: return t->max;
    case TBM_GETPAGESIZE: return t->page;
    case TBM_GETLINESIZE: return t->line;
    case TBM_SETPOS:
      // A position set by the program is clamped but not reported to the parent.
      t->pos = std::clamp(LONG(lParam), t->min, t->max);
      if (wParam) Paint(w);
      return 0;
    case TBM_SETRANGE:
      // The SHORT casts keep negative limits: a low word of 0xFFF6 is -10.
      t->min = SHORT(LOWORD(lParam));
      t->max = SHORT(HIWORD(lParam));
      if (t->max < t->min) std::swap(t->min, t->max);
      t->pos = std::clamp(t->pos, t->min, t->max);
      if (wParam) Paint(w);
      return 0;
    case TBM_SETRANGEMIN:
    case TBM_SETRANGEMAX:
      (message == TBM_SETRANGEMIN ? t->min : t->max) = LONG(lParam);
      // With range 0 to 100, a new minimum of 150 gives 100 to 150, and pos moves up to 100.
      if (t->max < t->min) std::swap(t->min, t->max);
      t->pos = std::clamp(t->pos, t->min, t->max);
      if (wParam) Paint(w);
      return 0;
    case TBM_SETPAGESIZE: {
      LONG old = t->page;
      t->page = LONG(lParam);
      return old;
    }
    case TBM_SETLINESIZE: {
      LONG old = t->line;
      t->line = LONG(lParam);
      return old;
    }
    case TBM_SETTICFREQ:
      t->ticFreq = std::max<LONG>(1, LONG(wParam));
      Paint(w);
      return 0;
    case WM_LBUTTONDOWN: {
      SetFocus(hwnd);
      // SetFocus runs window procedures, which may destroy this window, so it is looked up again.
      if (!(w = Find(hwnd))) return 0;
      POINT pt{w->client.left + GET_X_LPARAM(lParam), w->client.top + GET_Y_LPARAM(lParam)};
      RECT thumb = ThumbRect(w, *t);
      if (PtInRect(&thumb, pt)) {
        t->tracking = true;
        // Keeps the thumb from jumping to the cursor: a press at 103 on a thumb centred at 100
        // stores 3, which later moves subtract.
        t->grab = int(pt.x - XOf(w, *t, t->pos));
        SetCapture(hwnd);
        Paint(w);
      } else {
        // A page toward the click.
        bool before = pt.x < thumb.left;
        MoveTo(w, t, t->pos + (before ? -t->page : t->page));
        Notify(hwnd, w, before ? TB_PAGEUP : TB_PAGEDOWN, t->pos);
      }
      return 0;
    }
    case WM_MOUSEMOVE:
      if (t->tracking) {
        LONG x = w->client.left + GET_X_LPARAM(lParam) - t->grab;
        if (MoveTo(w, t, PosAt(w, *t, x))) Notify(hwnd, w, TB_THUMBTRACK, t->pos);
      }
      return 0;
    case WM_LBUTTONUP:
      if (t->tracking) {
        // Cleared before ReleaseCapture, so the WM_CAPTURECHANGED it causes finds no drag to end.
        t->tracking = false;
        ReleaseCapture();
        Paint(w);
        Notify(hwnd, w, TB_THUMBPOSITION, t->pos);
      }
      // Also sent when the press was a page click and no drag took place.
      Notify(hwnd, w, TB_ENDTRACK, t->pos);
      return 0;
    case WM_CAPTURECHANGED:
      // Losing the capture to another window ends the drag where it stands, without a
      // notification.
      if (t->tracking && reinterpret_cast<HWND>(lParam) != hwnd) {
        t->tracking = false;
        Paint(w);
      }
      return 0;
    case WM_KEYDOWN: {
      // -1 marks a key not handled here; 0 can't, since it is TB_LINEUP.
      int code = -1;
      LONG to = t->pos;
      switch (wParam) {
        case VK_LEFT:
        case VK_UP: code = TB_LINEUP, to -= t->line; break;
        case VK_RIGHT:
        case VK_DOWN: code = TB_LINEDOWN, to += t->line; break;
        case VK_PRIOR: code = TB_PAGEUP, to -= t->page; break;
        case VK_NEXT: code = TB_PAGEDOWN, to += t->page; break;
        case VK_HOME: code = TB_TOP, to = t->min; break;
        case VK_END: code = TB_BOTTOM, to = t->max; break;
      }
      if (code < 0) return DefWindowProcA(hwnd, message, wParam, lParam);
      // MoveTo clamps the target, so 95 plus a page of 20 stops at 100. The parent is notified
      // even if nothing moved.
      MoveTo(w, t, to);
      Notify(hwnd, w, code, t->pos);
      return 0;
    }
    case WM_KEYUP:
      switch (wParam) {
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN:
        case VK_PRIOR:
        case VK_NEXT:
        case VK_HOME:
        case VK_END: Notify(hwnd, w, TB_ENDTRACK, t->pos); return 0;
      }
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

void RegisterSystemClasses() {
  static bool done = false;
  // Both InitCommonControls functions lead here; the class is added once.
  if (done) return;
  done = true;
  WNDCLASSA wc{};
  // No CS_DBLCLKS, so a quick second press arrives as another WM_LBUTTONDOWN and pages again.
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = TrackbarProc;
  wc.lpszClassName = TRACKBAR_CLASSA;
  AddSystemClass(wc);
}

// Gives the desktop point where the thumb's centre would be at a position, clamped to the range,
// without moving the thumb.
bool TrackbarPoint(Window *w, int position, POINT *point) {
  Trackbar *t = StateOf(w);
  if (!t || !point) return false;
  RECT thumb = ThumbRect(w, *t);
  *point = POINT{XOf(w, *t, std::clamp(LONG(position), t->min, t->max)), (thumb.top + thumb.bottom) / 2};
  return true;
}

}  // namespace user

bool TrackbarPointFor(HWND trackbar, int position, POINT *point) {
  return user::TrackbarPoint(user::Find(trackbar), position, point);
}

}  // namespace platform

void InitCommonControls() { platform::user::RegisterSystemClasses(); }

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX *init) {
  // Only the structure size is checked; the trackbar class is registered whichever classes were
  // asked for.
  if (!init || init->dwSize != sizeof(INITCOMMONCONTROLSEX)) return FALSE;
  platform::user::RegisterSystemClasses();
  return TRUE;
}
