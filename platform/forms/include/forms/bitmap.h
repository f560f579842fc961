// Bitmaps of the form library: a GDI bitmap with a canvas (a memory device
// context that has it selected) to draw on or copy from.
#pragma once

#include <windows.h>

namespace forms {

class Canvas {
 public:
  HDC Handle() const { return hdc_; }

 private:
  friend class Bitmap;
  HDC hdc_ = nullptr;
};

class Bitmap {
 public:
  Bitmap();
  ~Bitmap();
  Bitmap(const Bitmap &) = delete;
  Bitmap &operator=(const Bitmap &) = delete;

  // A white bitmap of the screen's depth; false when it cannot be made.
  bool SetSize(int width, int height);
  // A copy of a device-independent bitmap that keeps its depth and colours.
  bool Assign(const BITMAPINFO *info, const void *bits);
  void Clear();  // back to empty

  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Empty() const { return !bitmap_; }
  HBITMAP Handle() const { return bitmap_; }
  Canvas *GetCanvas() { return &canvas_; }

 private:
  void Adopt(HBITMAP bitmap, int width, int height);

  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  int width_ = 0, height_ = 0;
  Canvas canvas_;
};

}  // namespace forms

// A device-dependent bitmap of the device context's depth made from DIB
// rows: with CBM_INIT the rows (in `info`'s layout) are copied in,
// otherwise it starts black. Null for a bitmap GDI cannot make.
#define CBM_INIT 0x04
HBITMAP CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER *header, DWORD init, const void *bits, const BITMAPINFO *info,
                       UINT usage);
