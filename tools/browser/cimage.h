// One image of a PKX file decoded into a GDI bitmap of the screen's depth,
// with its hot spot and what the file says about its sheet.
#pragma once

#include <forms/bitmap.h>
#include <windows.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class DImage;

// A PKX file that cannot be shown: the message names the file and what is
// wrong with it.
class CImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CImage {
 public:
  CImage();
  ~CImage();
  CImage(const CImage &) = delete;
  CImage &operator=(const CImage &) = delete;

  // Images wider or taller than this are refused before anything is made
  // for them (0: no limit).
  void SetSizeLimit(int maxWidth, int maxHeight) {
    maxWidth_ = maxWidth;
    maxHeight_ = maxHeight;
  }
  // Reads image `index` of the file. An index at or beyond the file's image
  // count loads nothing (the name is still stored). A file that cannot be
  // read raises forms::StreamError, one whose contents are not a PKX image
  // of 8 or 24 bits, or whose image is beyond the size limit, CImageError;
  // the image is then left empty.
  void Load(const std::string &fileName, int index);
  // Creates the surface at the image's size with the given caps, gives it
  // the image's hot spot and copies the image onto it. Its transparent
  // pixels (the transparent runs of a run-length file) then hold a value
  // that no other pixel of the surface has, which becomes the surface's
  // source colour key; every other pixel shows as it is. Nothing for an
  // empty image.
  void CopyToSurface(DImage *image, DWORD caps);
  // Copies the bitmap onto the device context: `destination` is inclusive,
  // `source` its top-left in the image. Nothing for an empty image.
  void Draw(HDC hdc, const RECT &destination, DWORD rop, POINT source);
  // A new bitmap of the image's size holding the image; null when empty.
  std::unique_ptr<forms::Bitmap> ToBitmap();

  bool Empty() const { return !bitmap_; }
  const std::string &FileName() const { return fileName_; }
  HBITMAP Handle() const { return bitmap_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int HotX() const { return hotX_; }
  int HotY() const { return hotY_; }
  int SheetWidth() const { return sheetWidth_; }
  int SheetHeight() const { return sheetHeight_; }
  bool RunLength() const { return runLength_; }
  // One byte per pixel, top row first: 1 opaque, 0 transparent.
  const std::vector<BYTE> &Opaque() const { return opaque_; }
  COLORREF FirstPaletteColor() const { return firstColor_; }  // 8-bit files
  forms::Bitmap *Copy() const { return copy_.get(); }

 private:
  void Clear();

  std::string fileName_;
  HBITMAP bitmap_ = nullptr;
  int width_ = 0, height_ = 0;
  int hotX_ = 0, hotY_ = 0;
  int sheetWidth_ = 0, sheetHeight_ = 0;
  bool runLength_ = false;
  COLORREF firstColor_ = 0;
  std::vector<BYTE> opaque_;
  std::unique_ptr<forms::Bitmap> copy_;
  int maxWidth_ = 0, maxHeight_ = 0;
};
