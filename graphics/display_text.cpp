// Text output of the display: plain GDI text with inline "#RRGGBB" colour
// codes, and smoothed text drawn at double size and reduced 2 x 2.
#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "display.h"
#include "kernels.h"
#include "options.h"
#include "pixel_rules.h"

namespace {

// wvsprintfA takes no buffer size and stops at 1024 bytes, so the buffers it writes into must not
// be smaller than this.
const int kTextLimit = 1024;

void ColorOrWhite(const BYTE *color, BYTE out[4]) {
  static const BYTE white[4] = {255, 255, 255, 0};
  std::memcpy(out, color ? color : white, 4);
}

COLORREF GdiColor(const BYTE c[4]) { return RGB(c[2], c[1], c[0]); }

// The quarter of each channel of a pixel: every channel shifted right by
// two, keeping only the bits that stay inside it.
WORD QuarterMask(const PixelFormat &pf) {
  // For 5-6-5 the parts are 0x3800, 0x01E0 and 0x0007, together 0x39E7. Without the mask, a
  // channel's low bits would slide into its neighbour.
  return WORD(((pf.redMask >> 2) & pf.redMask) | ((pf.greenMask >> 2) & pf.greenMask) |
              ((pf.blueMask >> 2) & pf.blueMask));
}

// One destination pixel from its 2 x 2 block of bitmap bytes (1 = ink).
WORD Reduce(const BYTE ink[4], WORD q, WORD d, WORD mask) {
  // Four quarters cannot carry into the next channel: a five-bit quarter is at most 7, and 4 * 7 =
  // 28 fits in 31. Two inked bytes out of four give half text colour, half background.
  WORD quarterD = WORD((d >> 2) & mask);
  WORD sum = 0;
  for (int i = 0; i < 4; ++i) sum = WORD(sum + (ink[i] == 1 ? q : quarterD));
  return sum;
}

void ReduceTextPlain(BYTE *row, ptrdiff_t pitch, const BYTE *bits, ptrdiff_t stride, long rows, long cols, WORD q,
                     WORD mask) {
  blit::ReduceTextRows(row, pitch, bits, stride, rows, cols, q, mask, Reduce);
}

}  // namespace

void blit::FillPlainText(Kernels *k) { k->reduceText = ReduceTextPlain; }

// "FF" gives 15 * 16 + 15 = 255. One bad character discards the digits before it, and empty text
// gives 0.
int ParseColorNumber(const char *text) {
  int value = 0;
  for (const char *p = text; *p; ++p) {
    int d;
    if (*p >= '0' && *p <= '9')
      d = *p - '0';
    else if (*p >= 'a' && *p <= 'f')
      d = *p - 'a' + 10;
    else if (*p >= 'A' && *p <= 'F')
      d = *p - 'A' + 10;
    else
      return 0;
    value = value * 16 + d;
  }
  return value;
}

int DDisplay::CreateFonts(int fontHeight, int fontWidth, int weight, int italic, int underline, const char *face) {
  ReleaseFont(&normalFont);
  // A width of 0 lets GDI choose the glyph width and leaves the advance at its earlier value.
  if (fontWidth) charWidth = WORD(fontWidth);
  charHeight = WORD(fontHeight);
  normalFont = CreateFontA(fontHeight, fontWidth, 0, 0, weight, DWORD(italic), DWORD(underline), 0, CHINESEBIG5_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, VARIABLE_PITCH, face);
  ReleaseFont(&largeFont);
  // Twice the size, because the reduction halves it again. Weight 400 becomes 600, while anything
  // below 400 becomes 800.
  largeFont = CreateFontA(2 * fontHeight, 2 * fontWidth, 0, 0, (weight < 400 ? 600 : weight) + 200, DWORD(italic),
                          DWORD(underline), 0, CHINESEBIG5_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                          NONANTIALIASED_QUALITY, VARIABLE_PITCH, face);
  if (largeFont) {
    // The context and the bitmap are made once and kept; later calls replace only the fonts.
    if (!memoryDC) {
      HDC screen = GetDC(nullptr);
      memoryDC = CreateCompatibleDC(screen);
      ReleaseDC(nullptr, screen);
    }
    // DrawSmoothString selects no font itself and relies on this one staying selected.
    if (memoryDC) SelectObject(memoryDC, largeFont);
    if (!textBitmap) {
      struct {
        BITMAPINFOHEADER header;
        RGBQUAD colors[3];
      } info;
      std::memset(&info, 0, sizeof info);
      info.header.biSize = sizeof(BITMAPINFOHEADER);
      info.header.biWidth = width;
      // A negative height stores the rows top-down, so textBits addresses the top-left pixel.
      info.header.biHeight = -LONG(height);
      info.header.biPlanes = 1;
      info.header.biBitCount = 8;
      info.header.biCompression = BI_RGB;
      // DIB rows are padded to four bytes: a width of 801 takes 804. DrawSmoothString computes its
      // stride the same way.
      info.header.biSizeImage = DWORD((width + 3) & ~3) * height;
      info.header.biClrUsed = 2;
      info.header.biClrImportant = 2;
      // Entry 0 stays black from the memset. White text is therefore stored as byte 1, the value
      // Reduce counts as ink.
      info.colors[1] = RGBQUAD{255, 255, 255, 0};
      void *bits = nullptr;
      textBitmap = CreateDIBSection(memoryDC, reinterpret_cast<BITMAPINFO *>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
      textBits = textBitmap ? static_cast<BYTE *>(bits) : nullptr;
    }
  }
  return normalFont && largeFont ? 1 : 0;
}

void DDisplay::DrawText(IDirectDrawSurface4 *surface, WORD x, WORD y, const BYTE *color, const char *format, ...) {
  BYTE c[4];
  ColorOrWhite(color, c);
  char text[kTextLimit];
  va_list args;
  va_start(args, format);
  wvsprintfA(text, format, args);
  va_end(args);
  DrawPlain(surface, x, y, c, text);
}

void DDisplay::DrawPlain(IDirectDrawSurface4 *surface, WORD x, WORD y, const BYTE *color, const char *text) {
  HDC hdc = nullptr;
  if (!surface || FAILED(surface->GetDC(&hdc)) || !hdc) return;
  HGDIOBJ old = normalFont ? SelectObject(hdc, normalFont) : nullptr;
  SetBkMode(hdc, TRANSPARENT);
  DrawCodedText(hdc, x, y, color, text);
  // The surface's context gets its former font back before release, so normalFont is not left
  // selected in it and can be deleted later.
  if (old) SelectObject(hdc, old);
  surface->ReleaseDC(hdc);
}

void DDisplay::DrawCodedText(HDC hdc, WORD x, WORD y, const BYTE *color, const char *text) {
  BYTE current[4];
  ColorOrWhite(color, current);
  const char *p = text;
  while (*p) {
    if (*p == '#') {
      // Three two-digit components: red, green, blue. A code cut short by
      // the end of the text ends the drawing.
      for (int k = 1; k <= 6; ++k)
        if (!p[k]) return;
      for (int c = 0; c < 3; ++c) {
        // Red comes first in the code but last in the colour bytes, hence index 2 - c. A component
        // with a bad digit counts as 0.
        char component[3] = {p[1 + 2 * c], p[2 + 2 * c], 0};
        current[2 - c] = BYTE(ParseColorNumber(component));
      }
      p += 7;
      continue;
    }
    // Scanning single bytes cannot split a Big5 character, since '#' is no valid trail byte there.
    // The run holds at least one byte, so the loop always advances.
    const char *end = p;
    while (*end && *end != '#') ++end;
    int length = int(end - p);
    SetTextColor(hdc, GdiColor(current));
    TextOutA(hdc, x, y, p, length);
    // The advance is charWidth per byte, whatever the glyphs measure; a double-byte character
    // moves x by two widths.
    x = WORD(x + length * charWidth);
    p = end;
  }
}

void DDisplay::DrawSmoothText(IDirectDrawSurface4 *surface, WORD x, WORD y, const BYTE *color, const char *format,
                              ...) {
  BYTE c[4];
  ColorOrWhite(color, c);
  char text[kTextLimit];
  va_list args;
  va_start(args, format);
  wvsprintfA(text, format, args);
  va_end(args);
  DrawSmoothString(surface, x, y, c, text);
}

void DDisplay::DrawSmoothString(IDirectDrawSurface4 *surface, WORD x, WORD y, const BYTE *color, const char *text) {
  BYTE c[4];
  ColorOrWhite(color, c);
  // Without the bitmap or its context the text is drawn plain. That path interprets colour codes,
  // whereas the smooth path below draws them as ordinary characters.
  if (!textBitmap || !textBits || !memoryDC) {
    DrawPlain(surface, x, y, c, text);
    return;
  }
  // The format is not built here: GetPixelFormat must have succeeded before, or nothing is drawn.
  if (!formatBuilt || !surface) return;
  const PixelFormat &pf = pixelFormat;
  const WORD mask = QuarterMask(pf);
  const WORD p = WORD(((c[2] >> pf.redLoss) << pf.redShift) | ((c[1] >> pf.greenLoss) << pf.greenShift) |
                      ((c[0] >> pf.blueLoss) << pf.blueShift));
  // The text colour's quarter is the same for the whole string, so it is computed once; the
  // background's is taken per pixel.
  const WORD q = WORD((p >> 2) & mask);

  SelectObject(memoryDC, textBitmap);
  SetBkColor(memoryDC, 0);
  SetTextColor(memoryDC, 0xFFFFFF);
  // Set before measuring, so that the extent matches what TextOutA draws.
  SetTextCharacterExtra(memoryDC, -1);
  int length = lstrlenA(text);
  SIZE size{0, 0};
  GetTextExtentPoint32A(memoryDC, text, length, &size);
  // The bitmap still holds the previous string, so the area is cleared before drawing, with a
  // margin of 4 beyond the measured size.
  PatBlt(memoryDC, 0, 0, size.cx + 4, size.cy + 4, BLACKNESS);
  TextOutA(memoryDC, 0, 0, text, length);

  // Destination, inclusive, clipped on the right and bottom by the display.
  LONG right = LONG(x) + size.cx / 2 - 1, bottom = LONG(y) + size.cy / 2 - 1;
  // On a display 800 wide, text at x = 780 with an extent of 100 would end at 829; it is cut to
  // 799, which leaves 20 columns.
  right = std::min<LONG>(right, width - 1);
  bottom = std::min<LONG>(bottom, height - 1);
  // Each destination pixel reads a 2 x 2 block: the blocks must stay inside
  // the bitmap, which is the display's size.
  LONG cols = std::min<LONG>(right - x + 1, width / 2), rows = std::min<LONG>(bottom - y + 1, height / 2);
  if (cols <= 0 || rows <= 0) return;
  // The lock's right and bottom are exclusive. lpSurface then addresses pixel (x, y), so the
  // kernel needs no offset.
  RECT lock{x, y, LONG(x) + cols, LONG(y) + rows};
  DDSURFACEDESC2 desc;
  std::memset(&desc, 0, sizeof desc);
  desc.dwSize = sizeof desc;
  if (FAILED(surface->Lock(&lock, &desc, DDLOCK_WAIT, nullptr))) return;
  if (desc.ddpfPixelFormat.dwRGBBitCount != 16) {  // the text is drawn in 16-bit pixels only
    surface->Unlock(nullptr);
    return;
  }
  const LONG stride = (width + 3) & ~3;
  blit::Chosen().reduceText(static_cast<BYTE *>(desc.lpSurface), desc.lPitch, textBits, stride, rows, cols, q, mask);
  surface->Unlock(nullptr);
}
