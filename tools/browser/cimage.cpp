/*
 * Decodes one image of a PKX file into a GDI bitmap and hands it on to device contexts, form
 * bitmaps and DirectDraw surfaces. Load reads header, record, palette and pixel data in that
 * order, turns the decoded rows into a bottom-up DIB and stores the result in the members only
 * once the bitmap exists. Draw, ToBitmap and CopyToSurface all work from that bitmap and do
 * nothing while it is null. The opacity mask kept beside it is what lets CopyToSurface set a
 * colour key, since the bitmap itself does not record which pixels are transparent.
 */
#include "cimage.h"

#include <forms/stream.h>
#include <image.h>
#include <pkx_format.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// The file stream as the PKX reader's source: every read is exact.
class StreamSource : public PkxSource {
 public:
  explicit StreamSource(forms::FileStream *stream) : stream_(stream) {}
  bool ReadAt(uint64_t pos, void *buffer, size_t n) override {
    // The subtraction runs only once pos is known to be within the file, so it cannot wrap;
    // testing pos + n instead could overflow for a large pos.
    if (pos > stream_->Size() || n > stream_->Size() - pos) return false;
    stream_->Seek(int64_t(pos), forms::FileStream::FromBeginning);
    stream_->ReadBuffer(buffer, n);
    return true;
  }
  uint64_t Size() override { return stream_->Size(); }

 private:
  forms::FileStream *stream_;
};

// Turns a reader or decoder status into an exception, so that Load can run its steps in sequence
// without testing each one.
void Check(PkxStatus status, const std::string &fileName) {
  if (status != PKX_OK) throw CImageError("\"" + fileName + "\" is not a PKX image file: " + PkxStatusText(status));
}

// A memory device context with the bitmap selected, for the span of a copy.
class BitmapDC {
 public:
  // hdc_ is declared before old_ and so is initialised first, which the SelectObject call relies
  // on.
  explicit BitmapDC(HBITMAP bitmap) : hdc_(CreateCompatibleDC(nullptr)), old_(SelectObject(hdc_, bitmap)) {}
  ~BitmapDC() {
    // The former object goes back in first: GDI will not delete a bitmap that is still selected
    // into a device context, and Clear deletes this one later.
    SelectObject(hdc_, old_);
    DeleteDC(hdc_);
  }
  BitmapDC(const BitmapDC &) = delete;
  BitmapDC &operator=(const BitmapDC &) = delete;
  HDC Handle() const { return hdc_; }

 private:
  HDC hdc_;
  HGDIOBJ old_;
};

// A pixel of a locked surface row, `bytes` wide, little-endian.
DWORD ReadValue(const BYTE *p, int bytes) {
  // The lowest address gives the lowest bits: bytes 34 12 read as 0x1234.
  DWORD v = 0;
  for (int i = 0; i < bytes; ++i) v |= DWORD(p[i]) << (8 * i);
  return v;
}

void WriteValue(BYTE *p, int bytes, DWORD v) {
  for (int i = 0; i < bytes; ++i) p[i] = BYTE(v >> (8 * i));
}

// A surface value that no opaque pixel has: the smallest one. Should the
// opaque pixels take every value the depth has (an 8-bit surface, or a
// 16-bit one with 65536 colours), the one fewest of them take.
DWORD UnusedValue(std::vector<DWORD> values, int bytes) {
  if (bytes <= 2) {
    // One counter for each possible value, 256 or 65536 of them. The first zero count ends the
    // search; otherwise the strict comparison keeps the smallest value among those used least.
    std::vector<size_t> uses(size_t(1) << (8 * bytes), 0);
    for (DWORD v : values) ++uses[v];
    size_t best = 0;
    for (size_t v = 0; v < uses.size(); ++v) {
      if (uses[v] == 0) return DWORD(v);
      if (uses[v] < uses[best]) best = v;
    }
    return DWORD(best);
  }
  // In sorted order the candidate moves up only when it is met, and duplicates fall below it. For
  // 0, 1, 1, 3 it goes 0, 1, 2 and stops at 3, giving 2.
  std::sort(values.begin(), values.end());
  DWORD candidate = 0;
  for (DWORD v : values) {
    if (v > candidate) break;
    if (v == candidate) ++candidate;
  }
  return candidate;  // fewer opaque pixels than values of 24 bits: always free
}

// Gives the surface's transparent pixels a value of their own and makes it
// the surface's source colour key, so that a keyed blit leaves out exactly
// those pixels.
void KeyTransparentPixels(DImage *image, const std::vector<BYTE> &opaque, int width, int height) {
  IDirectDrawSurface4 *surface = image->surface;
  // The mask is indexed by y * width + x below, so its size must match the image exactly.
  if (!surface || opaque.size() != size_t(width) * size_t(height)) return;
  DDSURFACEDESC2 desc;
  std::memset(&desc, 0, sizeof desc);
  desc.dwSize = sizeof desc;
  if (FAILED(surface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr))) return;
  const int bits = int(desc.ddpfPixelFormat.dwRGBBitCount);
  const int bytes = bits / 8;
  if (bits % 8 || bytes < 1 || bytes > 4 || LONG(desc.dwWidth) < width || LONG(desc.dwHeight) < height) {
    surface->Unlock(nullptr);
    return;
  }
  BYTE *bits0 = static_cast<BYTE *>(desc.lpSurface);
  // The opaque values are gathered in a full pass before anything is written, because the key can
  // be chosen only when all of them are known. Rows are reached through lPitch, which may be
  // larger than width * bytes.
  std::vector<DWORD> values;
  bool anyTransparent = false;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (opaque[size_t(y) * width + x])
        values.push_back(ReadValue(bits0 + ptrdiff_t(y) * desc.lPitch + x * bytes, bytes));
      else
        anyTransparent = true;
    }
  const DWORD key = UnusedValue(std::move(values), bytes);
  if (anyTransparent)
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (!opaque[size_t(y) * width + x]) WriteValue(bits0 + ptrdiff_t(y) * desc.lPitch + x * bytes, bytes, key);
  surface->Unlock(nullptr);
  // The key is set even when no pixel is transparent; it is then normally a value that the image
  // does not contain.
  image->SetColorKey(key);
}

}  // namespace

CImage::CImage() = default;

CImage::~CImage() {
  fileName_.clear();
  Clear();
}

// Returns to the empty state but keeps the file name and the size limit, so a limit set once holds
// for later loads.
void CImage::Clear() {
  if (bitmap_) DeleteObject(bitmap_);
  bitmap_ = nullptr;
  copy_.reset();
  width_ = height_ = hotX_ = hotY_ = sheetWidth_ = sheetHeight_ = 0;
  runLength_ = false;
  firstColor_ = 0;
  opaque_.clear();
}

void CImage::Load(const std::string &fileName, int index) {
  // Emptying comes first, so an exception from any check before the bitmap is stored leaves no
  // trace of the previous image.
  Clear();
  fileName_ = fileName;
  forms::FileStream stream(fileName, forms::FileStream::OpenRead);
  StreamSource source(&stream);
  PkxReader reader(&source);
  PkxHeader header;
  Check(reader.ReadHeader(&header), fileName);
  if (index < 0 || DWORD(index) >= header.imageCount) return;
  if (header.bitsPerPixel != 8 && header.bitsPerPixel != 24)
    throw CImageError("\"" + fileName + "\" holds 16-bit pixels; only 8- and 24-bit PKX files can be shown");
  PkxFrameRecord record;
  Check(reader.ReadRecord(DWORD(index), &record), fileName);
  if (record.size == 0) throw CImageError("\"" + fileName + "\" holds no pixels for image " + std::to_string(index));
  // Tested before the pixel buffers are allocated, as their size follows from the record's width
  // and height. A limit of 0 switches off the test for that side only.
  if ((maxWidth_ > 0 && record.width > maxWidth_) || (maxHeight_ > 0 && record.height > maxHeight_))
    throw CImageError("\"" + fileName + "\" holds an image of " + std::to_string(record.width) + " x " +
                      std::to_string(record.height) + " pixels; images up to " + std::to_string(maxWidth_) + " x " +
                      std::to_string(maxHeight_) + " (the screen's size) can be shown");

  const int bits = header.bitsPerPixel;
  const size_t bytesPerPixel = size_t(bits / 8);
  // DIB rows are padded to a multiple of four bytes: 5 pixels of 24 bits are 120 bits, (120 + 31)
  // / 32 = 4 words, so 16 bytes for 15 bytes of pixels.
  const size_t stride = ((size_t(record.width) * bits + 31) / 32) * 4;
  const size_t paletteBytes = bits == 8 ? kPkxPaletteSize : 0;
  try {
    // Header and colour table of a bottom-up DIB, then its rows.
    std::vector<BYTE> info(sizeof(BITMAPINFOHEADER) + paletteBytes, 0);
    std::vector<BYTE> rows(stride * size_t(record.height), 0);
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = record.width;
    h.biHeight = record.height;
    h.biPlanes = 1;
    h.biBitCount = WORD(bits);
    h.biCompression = BI_RGB;
    h.biSizeImage = DWORD(rows.size());
    std::memcpy(info.data(), &h, sizeof h);
    COLORREF first = 0;
    if (bits == 8) {
      BYTE *table = info.data() + sizeof h;
      Check(reader.ReadPalette(table, paletteBytes), fileName);
      // Taken before the swap below, while red is still the first byte of the entry.
      first = RGB(table[0], table[1], table[2]);
      for (size_t i = 0; i < 256; ++i) std::swap(table[4 * i], table[4 * i + 2]);  // red first -> blue first
    }
    std::vector<BYTE> data(size_t(record.size));
    Check(reader.ReadData(record, data.data(), data.size()), fileName);
    std::vector<BYTE> pixels;  // top row first, transparent pixels zero
    std::vector<BYTE> opaque;
    Check(PkxDecodeImage(header, record, data.data(), data.size(), &pixels, &opaque), fileName);
    const size_t rowBytes = size_t(record.width) * bytesPerPixel;
    // The decoded rows run from the top and a DIB with positive height from the bottom, so row 0
    // lands in row height - 1. Decoded rows have no padding, hence the two different row sizes.
    for (LONG y = 0; y < record.height; ++y)
      std::memcpy(rows.data() + size_t(record.height - 1 - y) * stride, pixels.data() + size_t(y) * rowBytes, rowBytes);

    HDC screen = GetDC(nullptr);
    HBITMAP bitmap = CreateDIBitmap(screen, &h, CBM_INIT, rows.data(),
                                    reinterpret_cast<const BITMAPINFO *>(info.data()), DIB_RGB_COLORS);
    // Released before the result is tested, so both outcomes give the screen context back.
    ReleaseDC(nullptr, screen);
    if (!bitmap) return;  // nothing stored
    bitmap_ = bitmap;
    width_ = record.width;
    height_ = record.height;
    hotX_ = record.hotX;
    hotY_ = record.hotY;
    sheetWidth_ = header.sheetWidth;
    sheetHeight_ = header.sheetHeight;
    runLength_ = header.runLength != 0;
    firstColor_ = first;
    opaque_ = std::move(opaque);
    // Made last because ToBitmap reads bitmap_, width_ and height_. It may return null, so copy_
    // can be null although the image is loaded.
    copy_ = ToBitmap();
  } catch (const std::bad_alloc &) {
    Clear();  // nothing stored
  }
}

void CImage::CopyToSurface(DImage *image, DWORD caps) {
  if (!bitmap_ || !image) return;
  if (!image->Create(width_, height_, caps)) return;
  image->hotSpotX = hotX_;
  image->hotSpotY = hotY_;
  BitmapDC dc(bitmap_);
  image->CopyFromDC(dc.Handle(), width_, height_, SRCCOPY);
  // Keying must follow the copy: it reads the values the pixels have in the surface's own format,
  // and a later copy would overwrite the key pixels.
  KeyTransparentPixels(image, opaque_, width_, height_);
}

void CImage::Draw(HDC hdc, const RECT &destination, DWORD rop, POINT source) {
  if (!bitmap_) return;
  BitmapDC dc(bitmap_);
  // The right and bottom edges are inclusive, hence the + 1: a destination from 0 to 31 copies 32
  // pixels.
  BitBlt(hdc, destination.left, destination.top, destination.right - destination.left + 1,
         destination.bottom - destination.top + 1, dc.Handle(), source.x, source.y, rop);
}

std::unique_ptr<forms::Bitmap> CImage::ToBitmap() {
  if (!bitmap_) return nullptr;
  auto copy = std::make_unique<forms::Bitmap>();
  if (!copy->SetSize(width_, height_)) return nullptr;
  Draw(copy->GetCanvas()->Handle(), RECT{0, 0, width_ - 1, height_ - 1}, SRCCOPY, POINT{0, 0});
  return copy;
}
