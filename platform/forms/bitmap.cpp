/*
 * Turns device-independent pixel data into GDI bitmaps and keeps one of them selected in a memory
 * DC for drawing. Pixels pass through CopyOfDib, which puts them into a DIB section;
 * CreateDIBitmap then blits that section into a bitmap matching hdc, while Bitmap::Assign keeps
 * the section itself. SetSize and Assign build the new bitmap first and hand it to Adopt, which
 * drops the old one, so a failed creation leaves the earlier picture in place.
 */
#include <forms/bitmap.h>

#include <cstring>

namespace {

// Bytes of one DIB row: rows are padded to 4 bytes.
int64_t DibStride(const BITMAPINFOHEADER &h) { return ((int64_t(h.biWidth) * h.biBitCount + 31) / 32) * 4; }

// A DIB section holding a copy of the rows, or null.
HBITMAP CopyOfDib(const BITMAPINFO *info, const void *bits) {
  const BITMAPINFOHEADER &h = info->bmiHeader;
  if (h.biWidth <= 0 || h.biHeight == 0 || h.biCompression != BI_RGB) return nullptr;
  void *to = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, info, DIB_RGB_COLORS, &to, nullptr, 0);
  if (!dib || !to) {
    if (dib) DeleteObject(dib);
    return nullptr;
  }
  int64_t rows = h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight;
  // Width 5 at 24 bits gives (120 + 31) / 32 * 4 = 16 bytes a row, 15 of them pixels. The rows
  // keep their stored order, which works because the section is made from the same header, sign of
  // the height included.
  if (bits) std::memcpy(to, bits, size_t(DibStride(h) * rows));
  return dib;
}

}  // namespace

HBITMAP CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER *header, DWORD init, const void *bits, const BITMAPINFO *info,
                       UINT usage) {
  if (!header || usage != DIB_RGB_COLORS || header->biWidth <= 0 || header->biHeight == 0) return nullptr;
  int width = header->biWidth, height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
  HBITMAP result = CreateCompatibleBitmap(hdc, width, height);
  if (!result) return nullptr;
  HDC to = CreateCompatibleDC(hdc);
  HGDIOBJ old = SelectObject(to, result);
  if (!(init & CBM_INIT) || !info || !bits) {
    PatBlt(to, 0, 0, width, height, BLACKNESS);
  } else if (HBITMAP dib = CopyOfDib(info, bits)) {
    HDC from = CreateCompatibleDC(hdc);
    HGDIOBJ oldFrom = SelectObject(from, dib);
    BitBlt(to, 0, 0, width, height, from, 0, 0, SRCCOPY);
    SelectObject(from, oldFrom);
    DeleteDC(from);
    DeleteObject(dib);
  } else {
    SelectObject(to, old);
    DeleteDC(to);
    DeleteObject(result);
    return nullptr;
  }
  SelectObject(to, old);
  DeleteDC(to);
  return result;
}

namespace forms {

Bitmap::Bitmap() { canvas_.hdc_ = CreateCompatibleDC(nullptr); }

Bitmap::~Bitmap() {
  Clear();
  if (canvas_.hdc_) DeleteDC(canvas_.hdc_);
}

void Bitmap::Clear() {
  if (!bitmap_) return;
  // A bitmap cannot be deleted while a DC holds it, so the DC's original one goes back first.
  SelectObject(canvas_.hdc_, previous_);
  DeleteObject(bitmap_);
  bitmap_ = nullptr;
  previous_ = nullptr;
  width_ = height_ = 0;
}

void Bitmap::Adopt(HBITMAP bitmap, int width, int height) {
  Clear();
  bitmap_ = bitmap;
  width_ = width;
  height_ = height;
  previous_ = SelectObject(canvas_.hdc_, bitmap_);
}

bool Bitmap::SetSize(int width, int height) {
  if (width <= 0 || height <= 0) {
    Clear();
    // A zero size counts as a valid empty bitmap: (0, 5) gives true, (-1, 5) gives false.
    return width == 0 || height == 0;
  }
  // The screen DC sets the colour format. The canvas DC starts out with a monochrome bitmap, and
  // one made compatible with that would be monochrome too.
  HDC screen = GetDC(nullptr);
  HBITMAP bm = CreateCompatibleBitmap(screen, width, height);
  ReleaseDC(nullptr, screen);
  if (!bm) return false;
  Adopt(bm, width, height);
  PatBlt(canvas_.hdc_, 0, 0, width, height, WHITENESS);
  return true;
}

bool Bitmap::Assign(const BITMAPINFO *info, const void *bits) {
  if (!info) return false;
  HBITMAP bm = CopyOfDib(info, bits);
  if (!bm) return false;
  const BITMAPINFOHEADER &h = info->bmiHeader;
  Adopt(bm, h.biWidth, h.biHeight < 0 ? -h.biHeight : h.biHeight);
  return true;
}

}  // namespace forms
