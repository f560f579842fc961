// One image (frame) of a PKX sprite sheet, converted once at load time into
// 16-bit pixels in the display's layout, and its drawing entry points.
//
// Converted frame layout:
//  - raw frame: width * height pixels, row by row, top row first, all opaque;
//  - run-length frame: the file's runs in the file's order, every signed
//    16-bit count word copied unchanged; a count n > 0 is followed by n
//    converted pixels, a count n <= 0 by nothing.
// 8-bit pixels go through the display's PaletteToPixel16, 24-bit pixels
// through its BgrToPixel16; 16-bit files hold display pixels already and are
// copied unchanged.
//
// Files are read through the shared PKX reader, which checks the header,
// the image's record and its data against the file; the loader then checks
// that the data holds the image's rows before it converts anything, so a
// file that is short, inconsistent or absurd fails to load and a good file
// loads exactly.
//
// Drawing: every mode has a point method, which places the frame by its hot
// spot inside a clip rectangle and clips it, and a rect method, which takes
// rectangles the caller has already clipped. Rectangles are inclusive
// (right = left + width - 1). A frame without pixels draws nothing.
#pragma once

#include <ddraw.h>
#include <pkx_format.h>
#include <windows.h>

class DDisplay;

class CPkxImage {
 public:
  // The option byte is accepted and ignored.
  CPkxImage(DDisplay *display, BYTE option);
  ~CPkxImage();
  CPkxImage(const CPkxImage &) = delete;
  CPkxImage &operator=(const CPkxImage &) = delete;

  // Frees the record and the pixels and forgets the display.
  void Free();

  // Reads and checks the file's header into the header copy: nonzero on
  // success. The path form opens the file for the call (0 when it cannot).
  int ReadHeader(PkxSource *file);
  int ReadHeader(const char *path);

  // Loads image index of the file, replacing what the image held: 1 on
  // success, 0 (with no record and no pixels left) on any failure.
  int LoadFrame(PkxSource *file, int index);
  int LoadFrame(const char *path, int index);
  // The steps of LoadFrame after the header, record and palette: reads the
  // record's data, sizes and converts it. palette is the 8-bit file's
  // palette (null for other depths).
  int LoadFrameData(PkxReader *reader, const BYTE *palette);

  // Bytes of the converted form of a run-length image of this size whose
  // file data is data[0..size): 2 per run word plus 2 per opaque pixel.
  // 0 when the data does not hold the image's rows.
  size_t RleDecodedSize(LONG width, LONG height, const BYTE *data, size_t size) const;
  // Converts the loaded image's file data into the pixel buffer (of
  // pixelCount words, sized by the loader). 1 on success; 0 when the
  // display cannot convert.
  int ConvertFrame(const BYTE *palette, const BYTE *data, size_t size);

  // Loads every image of a raw file into one buffer, one image after the
  // other, with the whole image table as the record and the offsets
  // rewritten to the images' byte offsets in the buffer. 1 or 0. The
  // drawing entry points then draw the first image.
  int LoadAll(PkxSource *file);
  int LoadAll(const char *path);
  // The conversion step of LoadAll, with the pixel format of the display's
  // primary surface.
  int ConvertAll(PkxReader *reader, const BYTE *palette);

  BYTE GetBitsPerPixel() const { return header_.bitsPerPixel; }
  DWORD GetFrameCount() const { return header_.imageCount; }
  LONG GetSheetWidth() const { return header_.sheetWidth; }
  LONG GetSheetHeight() const { return header_.sheetHeight; }
  // Width, height and hot spot of the loaded image; null before loading.
  const PkxFrameRecord *GetFrameRecord() const { return record_; }
  const PkxHeader &GetHeader() const { return header_; }
  DDisplay *GetDisplay() const { return display_; }
  // The converted frame and its length in 16-bit words (null and 0 when the
  // image holds no pixels).
  const WORD *GetPixels() const { return pixels_; }
  size_t GetPixelCount() const { return pixelCount_; }
  // Nonzero for a run-length frame.
  DWORD GetRunLengthFlag() const { return runLengthFlag_; }

  // 0 for null, else copies the header and returns 1.
  int SetHeader(const PkxHeader *header);
  // 0 for null; otherwise replaces the record with a copy of the entry and
  // returns 1 (0, with no record left, when it cannot be allocated).
  int SetFrameRecord(const PkxFrameRecord *entry);

  // Locks the whole surface with DDLOCK_WAIT into the cleared description;
  // the DirectDraw result.
  HRESULT LockSurface(IDirectDrawSurface4 *surface, DDSURFACEDESC2 *desc);
  void UnlockSurface(IDirectDrawSurface4 *surface);

  // ---- Drawing ----
  // Point methods: the hot spot lands on (clip.left + x, clip.top + y) and
  // the frame is clipped to clip (which lies inside the surface). Rect
  // methods: dst on the surface and src in the frame, of the same size.
  // level is a percent; colour is a colour parameter (blue, green, red,
  // ignored).

  // Plain copy with the top-left pixel at (x - hotX, y - hotY), unclipped.
  void Draw(IDirectDrawSurface4 *surface, int x, int y);
  void DrawRect(const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src);
  // As DrawCopy with the top-left pixel at (clip.left + x, clip.top + y).
  void DrawCopyNoHotSpot(IDirectDrawSurface4 *surface, int x, int y, const RECT *clip);

  void DrawCopy(IDirectDrawSurface4 *surface, int x, int y, const RECT *clip);
  void DrawHalf(IDirectDrawSurface4 *surface, int x, int y, const RECT *clip);
  void DrawAlpha(IDirectDrawSurface4 *surface, int x, int y, const RECT *clip, BYTE level);
  void DrawGreyAlpha(IDirectDrawSurface4 *surface, int x, int y, const RECT *clip, int level);
  void DrawLightMask(IDirectDrawSurface4 *surface, int x, int y, const RECT *clip, int level);
  void DrawTint(IDirectDrawSurface4 *surface, int x, int y, const RECT *clip, const BYTE *colour);
  void DrawHalfBright(IDirectDrawSurface4 *surface, int x, int y, const RECT *clip, const BYTE *colour);
  void DrawAlphaBright(IDirectDrawSurface4 *surface, int x, int y, const RECT *clip, int level, const BYTE *colour);
  void DrawGreyBright(IDirectDrawSurface4 *surface, int x, int y, const RECT *clip, const BYTE *colour, int level);
  void DrawRedBright(IDirectDrawSurface4 *surface, int x, int y, const RECT *clip, const BYTE *colour, int level);
  void DrawGreenBright(IDirectDrawSurface4 *surface, int x, int y, const RECT *clip, const BYTE *colour, int level);
  void DrawBlueBright(IDirectDrawSurface4 *surface, int x, int y, const RECT *clip, const BYTE *colour, int level);
  // Run-length frames only: a raw frame draws nothing.
  void DrawShadow(IDirectDrawSurface4 *surface, int x, int y, const RECT *clip, int level);

  void DrawCopyRect(const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src);
  void DrawHalfRect(const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src);
  void DrawAlphaRect(const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, BYTE level);
  void DrawGreyAlphaRect(const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, int level);
  void DrawLightMaskRect(const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, int level);
  void DrawTintRect(const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, const BYTE *colour);
  void DrawHalfBrightRect(const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, const BYTE *colour);
  void DrawAlphaBrightRect(const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, int level,
                           const BYTE *colour);
  void DrawGreyBrightRect(const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, const BYTE *colour,
                          int level);
  void DrawRedBrightRect(const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, const BYTE *colour, int level);
  void DrawGreenBrightRect(const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, const BYTE *colour,
                           int level);
  void DrawBlueBrightRect(const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, const BYTE *colour,
                          int level);
  void DrawShadowRect(const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, int level);

  // Images alive in the process (every constructed and not yet destroyed).
  static long LiveCount() { return live_; }

 private:
  // Releases the record and the pixels, keeping the display.
  void Release();
  bool Drawable() const { return record_ && pixels_; }
  const WORD *PixelsEnd() const { return pixels_ + pixelCount_; }
  BYTE Flag() const { return runLengthFlag_ ? 1 : 0; }
  // The rectangles of the whole frame with its top-left pixel at (left,
  // top); false when they do not fit in 32 bits.
  bool Place(int64_t left, int64_t top, RECT *dst, RECT *src) const;
  // The same clipped to clip; false when nothing is left to draw.
  bool PlaceClipped(int64_t left, int64_t top, const RECT *clip, RECT *dst, RECT *src) const;
  // The rectangles of a point draw: the hot spot at (clip.left + x,
  // clip.top + y), clipped.
  bool PlaceAtHotSpot(int x, int y, const RECT *clip, RECT *dst, RECT *src) const;
  // The rectangles of a rect draw cut to the surface, into fitDst and
  // fitSrc; false when the frame cannot be drawn or nothing of it falls on
  // the surface.
  bool FitSurface(IDirectDrawSurface4 *surface, const RECT *dst, const RECT *src, RECT *fitDst, RECT *fitSrc) const;

  PkxHeader header_{};
  PkxFrameRecord *record_ = nullptr;  // local heap; the whole table after LoadAll
  DDisplay *display_;
  WORD *pixels_ = nullptr;  // local heap
  size_t pixelCount_ = 0;
  DWORD runLengthFlag_ = 0;

  static long live_;
};
