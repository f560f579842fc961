/*
 * Creates bitmaps and moves pixels between them: it loads bitmap files, makes DIB sections and
 * compatible bitmaps, and runs raster operations, solid fills and single-pixel access. Creation
 * passes through NewBitmap, which limits size and depth and zeroes the storage, and ends in
 * Register, whose result becomes the handle. The device context calls resolve their context to a
 * surface (pixel target, origin and clip), shift coordinates by the origin and stay inside the
 * clip. Where pixel formats differ, colours travel as 24-bit values.
 */
#include <platform/screen.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "gdi_objects.h"

namespace platform {
namespace gdi {

namespace {

// Largest bitmap the stand-in makes: 32768 pixels a side and 512 MiB.
const int64_t kMaxSide = 32768;
const int64_t kMaxBytes = int64_t(512) << 20;

bool DepthOk(int bpp) { return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32; }

// Without explicit masks a 16-bit pixel is 5-5-5 with its top bit unused, and a deeper one is
// 8-8-8. Up to 8 bits a pixel is a colour table index, so the masks are zero.
void DefaultMasks(int bpp, DWORD masks[3]) {
  if (bpp == 16) {
    masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  } else if (bpp >= 24) {
    masks[0] = 0xFF0000, masks[1] = 0x00FF00, masks[2] = 0x0000FF;
  } else {
    masks[0] = masks[1] = masks[2] = 0;
  }
}

// A bitmap with zeroed pixels, or null when the size is out of range.
std::unique_ptr<Bitmap> NewBitmap(int64_t width, int64_t height, int bpp, bool topDown) {
  // The side limits come first so that the byte count below cannot overflow: 32768 pixels of 32
  // bits take 131072 bytes a row, and 32768 such rows make 4 GiB, which fits 64 bits and is then
  // refused by kMaxBytes.
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || !DepthOk(bpp)) return nullptr;
  int64_t stride = DibStride(width, bpp);
  if (stride * height > kMaxBytes) return nullptr;
  auto bm = std::make_unique<Bitmap>();
  bm->width = int(width);
  bm->height = int(height);
  bm->bpp = bpp;
  bm->topDown = topDown;
  bm->stride = stride;
  bm->storage.assign(size_t(stride * height), 0);
  DefaultMasks(bpp, bm->masks);
  return bm;
}

// The colour-combining function of a ternary raster operation, applied to
// 24-bit colours (0x00RRGGBB).
DWORD ApplyRop(DWORD rop, DWORD p, DWORD s, DWORD d) {
  BYTE table = BYTE(rop >> 16);
  DWORD out = 0;
  // The table byte holds one result bit for each combination of pattern, source and destination,
  // which are bits 2, 1 and 0 of i. Each set entry adds the bit positions where that combination
  // occurs. SRCCOPY has the table 0xCC, entries 2, 3, 6 and 7, which are the four with the source
  // bit set, so the result is s.
  for (int i = 0; i < 8; ++i) {
    if (!(table & (1 << i))) continue;
    DWORD term = ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
    out |= term;
  }
  return out & 0xFFFFFF;
}

// Compares table entries that differ only in the source bit (0 with 2, 1 with 3, 4 with 6, 5 with
// 7); a pair that disagrees means the source matters. For 0xCC the two sides are 0x33 and 0, so it
// does; for PATCOPY's 0xF0 both are 0x30, so it does not.
bool UsesSource(DWORD rop) {
  BYTE t = BYTE(rop >> 16);
  return ((t >> 2) & 0x33) != (t & 0x33);
}
// The same test for neighbouring entries, which differ only in the destination bit. For 0xCC both
// sides are 0x44, so a plain copy need not read the destination.
bool UsesDest(DWORD rop) {
  BYTE t = BYTE(rop >> 16);
  return ((t >> 1) & 0x55) != (t & 0x55);
}

// Red is in the high byte here but in the low byte of a COLORREF, so a COLORREF has to pass
// through FromColorref before it is packed.
DWORD Pack(Rgb c) { return DWORD(c.r) << 16 | DWORD(c.g) << 8 | c.b; }
Rgb Unpack(DWORD v) { return Rgb{BYTE(v >> 16), BYTE(v >> 8), BYTE(v)}; }
Rgb FromColorref(COLORREF c) { return Rgb{GetRValue(c), GetGValue(c), GetBValue(c)}; }

BYTE *Row(const DrawTarget &t, int y) { return t.bits + int64_t(y) * t.pitch; }

// Intersects a destination rectangle (target coordinates) with the clip.
bool ClipTo(RECT &r, const RECT &clip) {
  r.left = std::max(r.left, clip.left);
  r.top = std::max(r.top, clip.top);
  r.right = std::min(r.right, clip.right);
  r.bottom = std::min(r.bottom, clip.bottom);
  // Right and bottom are exclusive, so rectangles that only touch leave nothing and give false.
  return r.right > r.left && r.bottom > r.top;
}

// Raw index values may be copied only when each index means the same colour on both sides.
// Direct-colour pixels have no table to compare.
bool SameColours(const PixelLayout &a, const PixelLayout &b) {
  if (!a.indexed()) return true;
  if (a.colorCount != b.colorCount) return false;
  for (int i = 0; i < a.colorCount; ++i)
    if (!(a.colors[i] == b.colors[i])) return false;
  return true;
}

}  // namespace

// The rectangle is in target coordinates, with the origin already added, and the pixel is already
// encoded in the target's format. Clipping alters only this function's copy of the rectangle.
void FillRect(const Surface &s, RECT r, DWORD pixel) {
  if (!ClipTo(r, s.clip)) return;
  for (LONG y = r.top; y < r.bottom; ++y) {
    BYTE *row = Row(s.target, y);
    for (LONG x = r.left; x < r.right; ++x) WritePixel(row, x, s.target.layout.bpp, pixel);
  }
}

}  // namespace gdi
}  // namespace platform

using namespace platform;
using namespace platform::gdi;

namespace {

// Reads a whole file, at most kMaxBytes.
bool ReadFile(const std::string &path, std::vector<BYTE> *data, std::string *error) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) {
    if (error) *error = path + ": cannot open";
    return false;
  }
  data->clear();
  BYTE chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    // Tested before the chunk is stored, so the limit holds for the bytes that really arrive and
    // the buffer never grows past it.
    if (data->size() + n > size_t(gdi::kMaxBytes)) {
      std::fclose(f);
      if (error) *error = path + ": file too large";
      return false;
    }
    data->insert(data->end(), chunk, chunk + n);
  }
  bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad && error) *error = path + ": read error";
  return !bad;
}

// Built byte by byte, so the value may lie at an unaligned address and the host's byte order does
// not matter.
DWORD Le32(const BYTE *p) { return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24; }
WORD Le16(const BYTE *p) { return WORD(p[0] | p[1] << 8); }

// Expands run-length rows (4 or 8 bits) into a bottom-up bitmap. Every
// write is checked against the bitmap and every read against the data.
bool DecodeRle(const BYTE *data, size_t size, Bitmap *bm, bool rle4) {
  int x = 0, y = 0;  // y counts from the bottom row
  size_t i = 0;
  // A pixel outside the bitmap is dropped, but x still advances: a run that crosses the right edge
  // does not wrap into the next row.
  auto put = [&](int index) {
    if (x < bm->width && y < bm->height)
      WritePixel(bm->storage.data() + int64_t(y) * bm->stride, x, bm->bpp, DWORD(index));
    ++x;
  };
  while (i + 1 < size) {
    BYTE count = data[i], value = data[i + 1];
    i += 2;
    if (count > 0) {
      // A 4-bit run alternates the two halves of its byte, high half first: count 5 with value
      // 0x12 gives 1, 2, 1, 2, 1.
      for (int k = 0; k < count; ++k) put(rle4 ? ((k & 1) ? (value & 0x0F) : (value >> 4)) : value);
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of bitmap
      return true;
    } else if (value == 2) {  // delta
      if (i + 1 >= size) return false;
      x += data[i];
      y += data[i + 1];
      i += 2;
    } else {  // literal run of `value` pixels, padded to a word
      // Five 4-bit pixels take 3 data bytes, and the step below skips 4 because of the padding.
      // Only the unpadded length is checked, so a last run without its padding byte is still
      // accepted.
      size_t bytes = rle4 ? (size_t(value) + 1) / 2 : value;
      if (i + bytes > size) return false;
      for (int k = 0; k < value; ++k)
        put(rle4 ? ((k & 1) ? (data[i + k / 2] & 0x0F) : (data[i + k / 2] >> 4)) : data[i + k]);
      i += (bytes + 1) & ~size_t(1);
    }
    if (y >= bm->height) return true;
  }
  return true;  // data ended without an end mark: what was decoded stands
}

}  // namespace

namespace platform {

// Checks each part of the file against the file's size before reading it, then builds a bitmap in
// the file's own depth. With dibSection that bitmap is returned; otherwise its pixels are
// converted into a second one in the screen's format. On failure the result is null and `error`,
// if given, receives the path and the reason.
HBITMAP LoadBitmapFile(const std::string &path, bool dibSection, std::string *error) {
  auto fail = [&](const char *reason) -> HBITMAP {
    if (error) *error = path + ": " + reason;
    return nullptr;
  };
  std::vector<BYTE> file;
  if (!ReadFile(path, &file, error)) return nullptr;
  const size_t size = file.size();
  const BYTE *p = file.data();
  // 14 bytes of file header and the smallest info header of 12; this also covers the fixed fields
  // read next.
  if (size < 14 + 12) return fail("too short for a bitmap file");
  if (p[0] != 'B' || p[1] != 'M') return fail("not a bitmap file");
  uint64_t offBits = Le32(p + 10);
  uint64_t headerSize = Le32(p + 14);
  bool core = headerSize == 12;
  if (!core && headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 108 && headerSize != 124)
    return fail("unknown bitmap header size");
  if (14 + headerSize > size) return fail("file ends inside the header");
  const BYTE *h = p + 14;
  int64_t width, height;
  int bpp;
  DWORD compression = BI_RGB, clrUsed = 0;
  // The 12-byte header has unsigned 16-bit sizes and no compression field, so such a file is
  // always bottom-up and uncompressed.
  if (core) {
    width = Le16(h + 4);
    height = Le16(h + 6);
    bpp = Le16(h + 10);
  } else {
    width = int32_t(Le32(h + 4));
    height = int32_t(Le32(h + 8));
    bpp = Le16(h + 14);
    compression = Le32(h + 16);
    clrUsed = Le32(h + 32);
  }
  // A negative height marks rows stored from the top. Since height is held in 64 bits, negating
  // even the lowest 32-bit value is well defined.
  bool topDown = height < 0;
  if (topDown) height = -height;
  if (width <= 0 || height <= 0) return fail("bad bitmap size");
  if (width > gdi::kMaxSide || height > gdi::kMaxSide) return fail("bitmap too large");
  if (!gdi::DepthOk(bpp)) return fail("unsupported bit depth");
  bool rle = compression == BI_RLE8 || compression == BI_RLE4;
  if (compression == BI_RLE8 && bpp != 8) return fail("RLE8 needs 8 bits per pixel");
  if (compression == BI_RLE4 && bpp != 4) return fail("RLE4 needs 4 bits per pixel");
  if (compression == BI_BITFIELDS && bpp != 16 && bpp != 32) return fail("bit fields need 16 or 32 bits per pixel");
  if (compression > BI_BITFIELDS) return fail("unsupported compression");
  if (rle && topDown) return fail("run-length bitmaps cannot be top-down");

  uint64_t tables = 14 + headerSize;
  DWORD masks[3];
  gdi::DefaultMasks(bpp, masks);
  if (compression == BI_BITFIELDS) {
    // Either way the masks start at byte 54. After a 40-byte header they are extra data, so the
    // tables move on by 12; in a longer header they are part of it and already counted.
    uint64_t at = headerSize == 40 ? tables : 14 + 40;
    if (at + 12 > size) return fail("file ends inside the bit fields");
    for (int i = 0; i < 3; ++i) masks[i] = Le32(p + at + 4 * i);
    if (!masks[0] || !masks[1] || !masks[2]) return fail("zero bit-field mask");
    if (headerSize == 40) tables += 12;
  }
  std::vector<Rgb> colors;
  if (bpp <= 8) {
    // Zero means a full table, such as 256 colours at 8 bits. A larger count than the depth can
    // index is refused.
    uint64_t count = clrUsed ? clrUsed : (1u << bpp);
    if (count > (1u << bpp)) return fail("colour table larger than the depth allows");
    uint64_t entry = core ? 3 : 4;
    if (tables + count * entry > size) return fail("file ends inside the colour table");
    for (uint64_t i = 0; i < count; ++i) {
      const BYTE *e = p + tables + i * entry;
      // Entries are stored blue first; the fourth byte of the longer form is ignored.
      colors.push_back(Rgb{e[2], e[1], e[0]});
    }
    tables += count * entry;
  }
  // With no offset given, the pixels are taken to follow the tables directly.
  if (offBits == 0) offBits = tables;
  if (offBits < 14 + headerSize || offBits > size) return fail("pixel data offset outside the file");

  auto bm = gdi::NewBitmap(width, height, bpp, topDown);
  if (!bm) return fail("bitmap too large");
  bm->colors = colors;
  bm->dib = true;
  std::copy(masks, masks + 3, bm->masks);
  // Run-length data is stored expanded, so the bitmap itself counts as uncompressed.
  bm->compression = compression == BI_BITFIELDS ? BI_BITFIELDS : BI_RGB;
  const BYTE *pixels = p + offBits;
  uint64_t available = size - offBits;
  if (rle) {
    if (!DecodeRle(pixels, size_t(available), bm.get(), compression == BI_RLE4)) return fail("broken run-length data");
  } else {
    // The storage has the file's row order and padding, so all rows are copied as one block once
    // their full length is known to be present.
    uint64_t need = uint64_t(bm->stride) * uint64_t(height);
    if (available < need) return fail("file ends inside the pixel data");
    std::memcpy(bm->storage.data(), pixels, size_t(need));
  }

  if (!dibSection) {
    // A device bitmap takes the screen's depth.
    Framebuffer screen = DesktopFramebuffer();
    auto ddb = gdi::NewBitmap(width, height, screen.layout.bpp, true);
    if (!ddb) return fail("bitmap too large");
    // An indexed screen needs its palette in the new bitmap before the loop below, because the
    // target layout is what colours are matched against.
    if (screen.layout.indexed()) ddb->colors.assign(DesktopPalette(), DesktopPalette() + 256);
    ddb->masks[0] = screen.layout.redMask;
    ddb->masks[1] = screen.layout.greenMask;
    ddb->masks[2] = screen.layout.blueMask;
    DrawTarget from = bm->Target(), to = ddb->Target();
    for (int y = 0; y < to.height; ++y)
      for (int x = 0; x < to.width; ++x)
        WritePixel(
            to.bits + int64_t(y) * to.pitch, x, to.layout.bpp,
            RgbToPixel(PixelToRgb(ReadPixel(from.bits + int64_t(y) * from.pitch, x, bpp), from.layout), to.layout));
    bm = std::move(ddb);
  }
  return reinterpret_cast<HBITMAP>(gdi::Register(std::move(bm)));
}

}  // namespace platform

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO *info, UINT usage, void **bits, HANDLE section, DWORD offset) {
  (void)offset;
  // Cleared first, so that every failure below leaves the caller with a null pointer.
  if (bits) *bits = nullptr;
  if (!info || usage != DIB_RGB_COLORS || section) return nullptr;
  // A null device context is accepted; one that is given must exist.
  if (hdc && !FindDC(hdc)) return nullptr;
  const BITMAPINFOHEADER &h = info->bmiHeader;
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1) return nullptr;
  int bpp = h.biBitCount;
  if (h.biCompression != BI_RGB && !(h.biCompression == BI_BITFIELDS && (bpp == 16 || bpp == 32))) return nullptr;
  int64_t height = h.biHeight;
  bool topDown = height < 0;
  auto bm = gdi::NewBitmap(h.biWidth, topDown ? -height : height, bpp, topDown);
  if (!bm) return nullptr;
  bm->dib = true;
  bm->compression = h.biCompression;
  const BYTE *table = reinterpret_cast<const BYTE *>(info) + h.biSize;
  if (bpp <= 8) {
    // A count too large for the depth is cut down here, whereas LoadBitmapFile refuses it.
    DWORD count = h.biClrUsed ? std::min<DWORD>(h.biClrUsed, 1u << bpp) : (1u << bpp);
    for (DWORD i = 0; i < count; ++i) {
      RGBQUAD q;
      std::memcpy(&q, table + 4 * i, 4);
      bm->colors.push_back(Rgb{q.rgbRed, q.rgbGreen, q.rgbBlue});
    }
  } else if (h.biCompression == BI_BITFIELDS) {
    std::memcpy(bm->masks, table, 12);
    if (!bm->masks[0] || !bm->masks[1] || !bm->masks[2]) return nullptr;
  }
  // The caller gets the address of the storage itself, so what it writes there is the bitmap's
  // content. Moving the unique_ptr below leaves the bitmap where it is, and the address stays
  // good.
  if (bits) *bits = bm->storage.data();
  return reinterpret_cast<HBITMAP>(gdi::Register(std::move(bm)));
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height) {
  DC *dc = FindDC(hdc);
  if (!dc) return nullptr;
  PixelLayout layout;
  gdi::Surface s;
  // For a memory context the selected bitmap decides the format: with a 1-bit bitmap selected, the
  // new one has 1 bit too. Other contexts give the format of the surface they draw on.
  if (dc->memory && dc->bitmap) {
    layout = dc->bitmap->Layout();
  } else if (gdi::Resolve(dc, &s)) {
    layout = s.target.layout;
  } else {
    return nullptr;
  }
  // The new bitmap starts zeroed; a zero or negative size gives null.
  auto bm = gdi::NewBitmap(width, height, layout.bpp, true);
  if (!bm) return nullptr;
  if (layout.indexed()) bm->colors.assign(layout.colors, layout.colors + layout.colorCount);
  bm->masks[0] = layout.redMask;
  bm->masks[1] = layout.greenMask;
  bm->masks[2] = layout.blueMask;
  return reinterpret_cast<HBITMAP>(gdi::Register(std::move(bm)));
}

BOOL BitBlt(HDC dstDc, int x, int y, int width, int height, HDC srcDc, int srcX, int srcY, DWORD rop) {
  DC *dst = FindDC(dstDc);
  if (!dst || width < 0 || height < 0) return FALSE;
  // A source context is looked up only if the operation depends on it, so srcDc may be null for
  // operations such as PATCOPY.
  bool withSource = gdi::UsesSource(rop);
  DC *src = withSource ? FindDC(srcDc) : nullptr;
  if (withSource && !src) return FALSE;
  gdi::Surface d, s;
  if (!gdi::Resolve(dst, &d)) return TRUE;  // nothing visible to draw on
  if (withSource && !gdi::Resolve(src, &s)) return FALSE;

  // Destination and source rectangles in target coordinates.
  RECT r{x + d.origin.x, y + d.origin.y, x + d.origin.x + width, y + d.origin.y + height};
  LONG sx0 = withSource ? srcX + s.origin.x : 0, sy0 = withSource ? srcY + s.origin.y : 0;
  // Kept as a fixed offset, so that later clipping of either rectangle cannot shift the picture.
  LONG dx = sx0 - r.left, dy = sy0 - r.top;  // source = destination + (dx, dy)
  if (!gdi::ClipTo(r, d.clip)) return TRUE;
  if (withSource) {
    // The source is clipped in its own coordinates and the result carried back. With dx = -7,
    // destination columns 0 to 20 read source columns -7 to 13; a source clip starting at 0 leaves
    // 0 to 13, so only destination columns 7 to 20 are drawn.
    RECT sr{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
    if (!gdi::ClipTo(sr, s.clip)) return TRUE;  // pixels outside the source are not drawn
    r = RECT{sr.left - dx, sr.top - dy, sr.right - dx, sr.bottom - dy};
  }
  const PixelLayout &dl = d.target.layout;
  const int cols = r.right - r.left, rows = r.bottom - r.top;

  // With equal storage and colours whole rows can move as raw bytes. Below 8 bits several pixels
  // share a byte and a row could begin inside one, so those depths take the general path.
  if (rop == SRCCOPY && dl.sameStorage(s.target.layout) && gdi::SameColours(dl, s.target.layout) && dl.bpp >= 8) {
    size_t bytes = size_t(cols) * dl.bytesPerPixel();
    bool sameMemory = d.target.bits == s.target.bits;
    // Overlapping rows of one bitmap: walk so that no row is overwritten before it is read.
    bool upward = sameMemory && dy < 0;
    for (int i = 0; i < rows; ++i) {
      // A negative dy means each row is read from higher up: with dy = -1 row 5 reads row 4, so
      // row 5 must be written before row 4 is.
      int row = upward ? rows - 1 - i : i;
      BYTE *to = gdi::Row(d.target, r.top + row) + size_t(r.left) * dl.bytesPerPixel();
      const BYTE *from = gdi::Row(s.target, r.top + row + dy) + size_t(r.left + dx) * dl.bytesPerPixel();
      // When dy is 0 both ranges may overlap within one row, which memcpy does not allow.
      std::memmove(to, from, bytes);
    }
    return TRUE;
  }

  // General path through 24-bit colours. The source rectangle is staged
  // first so that a bitmap blitted onto itself reads its old pixels.
  std::vector<DWORD> staged;
  if (withSource) {
    staged.resize(size_t(cols) * rows);
    for (int j = 0; j < rows; ++j) {
      const BYTE *from = gdi::Row(s.target, r.top + j + dy);
      for (int i = 0; i < cols; ++i)
        staged[size_t(j) * cols + i] =
            gdi::Pack(PixelToRgb(ReadPixel(from, r.left + i + dx, s.target.layout.bpp), s.target.layout));
    }
  }
  // A missing or hollow brush counts as a black pattern.
  DWORD pattern = dst->brush && !dst->brush->hollow ? gdi::Pack(gdi::FromColorref(dst->brush->color)) : 0;
  bool readDest = gdi::UsesDest(rop);
  for (int j = 0; j < rows; ++j) {
    BYTE *to = gdi::Row(d.target, r.top + j);
    for (int i = 0; i < cols; ++i) {
      // If the operation ignores the destination, the read is skipped; the 0 used instead cannot
      // change the result.
      DWORD dv = readDest ? gdi::Pack(PixelToRgb(ReadPixel(to, r.left + i, dl.bpp), dl)) : 0;
      DWORD sv = withSource ? staged[size_t(j) * cols + i] : 0;
      WritePixel(to, r.left + i, dl.bpp, RgbToPixel(gdi::Unpack(gdi::ApplyRop(rop, pattern, sv, dv)), dl));
    }
  }
  return TRUE;
}

BOOL PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop) {
  // BitBlt gets no source context below, so operations that need one are refused here.
  if (gdi::UsesSource(rop)) return FALSE;
  return BitBlt(hdc, x, y, width, height, nullptr, 0, 0, rop);
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  DC *dc = FindDC(hdc);
  gdi::Surface s;
  if (!dc || !gdi::Resolve(dc, &s)) return CLR_INVALID;
  LONG tx = x + s.origin.x, ty = y + s.origin.y;
  // A point outside the clip is reported as CLR_INVALID, and so is a context without a surface.
  if (tx < s.clip.left || tx >= s.clip.right || ty < s.clip.top || ty >= s.clip.bottom) return CLR_INVALID;
  Rgb c = PixelToRgb(ReadPixel(gdi::Row(s.target, ty), tx, s.target.layout.bpp), s.target.layout);
  return RGB(c.r, c.g, c.b);
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
  DC *dc = FindDC(hdc);
  gdi::Surface s;
  if (!dc || !gdi::Resolve(dc, &s)) return CLR_INVALID;
  LONG tx = x + s.origin.x, ty = y + s.origin.y;
  if (tx < s.clip.left || tx >= s.clip.right || ty < s.clip.top || ty >= s.clip.bottom) return CLR_INVALID;
  DWORD v = RgbToPixel(gdi::FromColorref(color), s.target.layout);
  WritePixel(gdi::Row(s.target, ty), tx, s.target.layout.bpp, v);
  // Returns the colour as stored, decoded from the pixel just written; it can differ from the one
  // asked for when the target has fewer colours.
  Rgb c = PixelToRgb(v, s.target.layout);
  return RGB(c.r, c.g, c.b);
}
