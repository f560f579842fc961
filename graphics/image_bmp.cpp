// BMP loading for DImage: through the system's image loader, or with the
// engine's own reader of uncompressed 8- and 24-bit files.
#include <cstdio>
#include <cstring>
#include <vector>

#include "image.h"

// The system decodes the file, Create makes a surface of the bitmap's size, and GDI copies the
// pixels across, converting them to the surface's depth. Any surface the image owned before is
// replaced.
bool DImage::LoadBitmap(const char *path, DWORD caps) {
  if (!path) return false;
  auto bitmap =
      static_cast<HBITMAP>(LoadImageA(nullptr, path, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
  if (!bitmap) return false;
  BITMAP info;
  // Zeroed so that a failed GetObjectA leaves a size of 0 by 0 rather than stray values.
  std::memset(&info, 0, sizeof info);
  GetObjectA(bitmap, sizeof info, &info);
  if (!Create(info.bmWidth, info.bmHeight, caps)) {
    DeleteObject(bitmap);
    return false;
  }
  HDC memory = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(memory, bitmap);
  DDSURFACEDESC2 desc;
  std::memset(&desc, 0, sizeof desc);
  desc.dwSize = sizeof desc;
  HDC hdc;
  if (SUCCEEDED(surface->GetSurfaceDesc(&desc)) && SUCCEEDED(surface->GetDC(&hdc))) {
    BitBlt(hdc, 0, 0, int(desc.dwWidth), int(desc.dwHeight), memory, 0, 0, SRCCOPY);
    surface->ReleaseDC(hdc);
  }
  // GDI does not delete a bitmap that is still selected into a DC, so the old object goes back in
  // before both are deleted.
  if (old) SelectObject(memory, old);
  DeleteDC(memory);
  DeleteObject(bitmap);
  return true;
}

namespace {

const int64_t kMaxSide = 16384;  // the largest surface DirectDraw makes

struct BmpHeader {
  DWORD dataOffset;
  DWORD infoSize;
  int64_t width, height;
  int bitCount;
  DWORD compression;
  DWORD colorsUsed;
};

// Builds the value byte by byte, as the header fields are little-endian and need not be aligned in
// the buffer.
DWORD Le32(const BYTE *p) { return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24; }

// The 54 header bytes, checked against the file: the reader takes only
// what it can convert, and never more than the file holds.
bool ReadHeader(FILE *file, BmpHeader *h, int64_t *fileSize) {
  BYTE raw[54];
  if (std::fread(raw, 1, sizeof raw, file) != sizeof raw) return false;
  if (raw[0] != 'B' || raw[1] != 'M') return false;
  h->dataOffset = Le32(raw + 10);
  h->infoSize = Le32(raw + 14);
  h->width = int32_t(Le32(raw + 18));
  // Read as signed: a top-down bitmap stores a negative height and is refused below, because
  // ConvertRows assumes the bottom row comes first.
  h->height = int32_t(Le32(raw + 22));
  h->bitCount = raw[28] | raw[29] << 8;
  h->compression = Le32(raw + 30);
  h->colorsUsed = Le32(raw + 46);
  if (h->bitCount != 8 && h->bitCount != 24) return false;
  if (h->compression != BI_RGB) return false;
  // Info headers of 40 bytes and the longer versions that extend them.
  if (h->infoSize != 40 && h->infoSize != 52 && h->infoSize != 56 && h->infoSize != 108 && h->infoSize != 124)
    return false;
  if (h->width <= 0 || h->height <= 0 || h->width > kMaxSide || h->height > kMaxSide) return false;
  // Keeps the palette within the 1024 bytes that ReadBmp reserves; 0 stands for the full 256
  // entries.
  if (h->bitCount == 8 && h->colorsUsed > 256) return false;
  if (std::fseek(file, 0, SEEK_END) != 0) return false;
  *fileSize = std::ftell(file);
  // File rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes and are
  // stored as 16.
  int64_t rowBytes = ((h->width * (h->bitCount / 8)) + 3) / 4 * 4;
  int64_t palette = h->bitCount == 8 ? 4 * int64_t(h->colorsUsed ? h->colorsUsed : 256) : 0;
  int64_t paletteEnd = 14 + int64_t(h->infoSize) + palette;
  // Pixels may not begin inside the headers or palette; an 8-bit file with a 40-byte info header
  // and 256 colours has paletteEnd 14 + 40 + 1024 = 1078. The sum is 64-bit because dataOffset
  // alone can fill 32 bits.
  if (h->dataOffset < paletteEnd || int64_t(h->dataOffset) + rowBytes * h->height > *fileSize) return false;
  return true;
}

// Fills the locked surface bottom row first, converting each file row with
// `convert` (destination row, file row, palette of 256 b,g,r,x entries).
template <typename Convert>
bool ConvertRows(IDirectDrawSurface4 *surface, FILE *file, const BmpHeader &h, const BYTE *palette, Convert convert) {
  DDSURFACEDESC2 desc;
  std::memset(&desc, 0, sizeof desc);
  desc.dwSize = sizeof desc;
  // A failed lock is not treated as a file error: the result is true and no pixels are written.
  if (FAILED(surface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr))) return true;
  const int64_t rowBytes = ((h.width * (h.bitCount / 8)) + 3) / 4 * 4;
  std::vector<BYTE> row(static_cast<size_t>(rowBytes));
  // Begins at the surface's last row and steps back one pitch per file row, which turns the
  // bottom-up file upright.
  BYTE *dst = static_cast<BYTE *>(desc.lpSurface) + int64_t(h.height - 1) * desc.lPitch;
  bool ok = std::fseek(file, long(h.dataOffset), SEEK_SET) == 0;
  for (int64_t y = 0; ok && y < h.height; ++y, dst -= desc.lPitch) {
    if (std::fread(row.data(), 1, row.size(), file) != row.size()) {
      ok = false;  // the file shrank since its size was checked
      break;
    }
    for (int64_t x = 0; x < h.width; ++x) convert(dst, row.data(), palette, x);
  }
  // Reached after a read error as well, so the surface never stays locked; rows converted before
  // the error remain.
  surface->Unlock(nullptr);
  return ok;
}

void Put16(BYTE *p, DWORD v) {
  p[0] = BYTE(v);
  p[1] = BYTE(v >> 8);
}

// Keeps the top bits of each channel. Red 200, green 100, blue 50 become 25, 25 and 6, packed as
// 0xCB26; To555 keeps one green bit fewer and gives 0x6586.
DWORD To565(BYTE r, BYTE g, BYTE b) { return DWORD(r >> 3) << 11 | DWORD(g >> 2) << 5 | DWORD(b >> 3); }
DWORD To555(BYTE r, BYTE g, BYTE b) { return DWORD(r >> 3) << 10 | DWORD(g >> 3) << 5 | DWORD(b >> 3); }

}  // namespace

bool DImage::ReadBmp(const char *path, int unused) {
  (void)unused;
  if (!path) return false;
  FILE *file = std::fopen(path, "rb");
  if (!file) return false;
  BmpHeader h;
  int64_t fileSize = 0;
  // The header is checked before Create, so a refused file leaves the image's present surface
  // alone. Failures after this point return false with the new surface in place.
  if (!ReadHeader(file, &h, &fileSize) || !Create(int(h.width), int(h.height), 0)) {
    std::fclose(file);
    return false;
  }
  DDSURFACEDESC2 desc;
  std::memset(&desc, 0, sizeof desc);
  desc.dwSize = sizeof desc;
  int depth = 0;
  bool layout565 = false;
  if (SUCCEEDED(surface->GetSurfaceDesc(&desc))) {
    depth = int(desc.ddpfPixelFormat.dwRGBBitCount);
    layout565 = (desc.ddpfPixelFormat.dwGBitMask >> 10) != 0;
  }

  // The palette follows the info header; entries the file leaves out are black.
  BYTE palette[1024] = {};
  if (h.bitCount == 8) {
    size_t entries = h.colorsUsed ? h.colorsUsed : 256;
    // The palette begins after the 14-byte file header and the info header, at 54 for the 40-byte
    // form and 138 for the 124-byte one.
    if (std::fseek(file, long(14 + h.infoSize), SEEK_SET) != 0 || std::fread(palette, 4, entries, file) != entries) {
      std::fclose(file);
      return false;
    }
  }
  bool ok = true;
  if (h.bitCount == 8) {
    WORD table[256];
    for (int i = 0; i < 256; ++i) {
      const BYTE *e = palette + 4 * i;
      // Converts each palette entry once instead of once per pixel. Entries are stored blue,
      // green, red, hence the reversed indexes; depths other than 16 do not use the table.
      table[i] = WORD(depth == 16 ? (layout565 ? To565(e[2], e[1], e[0]) : To555(e[2], e[1], e[0])) : 0);
    }
    switch (depth) {
      case 8:
        // Palette indexes are copied unchanged; the file's colours are not applied to the surface
        // here.
        ok = ConvertRows(surface, file, h, palette,
                         [](BYTE *d, const BYTE *s, const BYTE *, int64_t x) { d[x] = s[x]; });
        break;
      case 16:
        ok = ConvertRows(surface, file, h, palette,
                         [&table](BYTE *d, const BYTE *s, const BYTE *, int64_t x) { Put16(d + 2 * x, table[s[x]]); });
        break;
      case 24:
        ok = ConvertRows(surface, file, h, palette, [](BYTE *d, const BYTE *s, const BYTE *pal, int64_t x) {
          // Takes three of the entry's four bytes; a fourth would spill into the next pixel.
          std::memcpy(d + 3 * x, pal + 4 * s[x], 3);
        });
        break;
      case 32:
        ok = ConvertRows(surface, file, h, palette, [](BYTE *d, const BYTE *s, const BYTE *pal, int64_t x) {
          // The entry's fourth byte comes along, and BlendHalf32 counts it when it tests a pixel
          // for 0.
          std::memcpy(d + 4 * x, pal + 4 * s[x], 4);
        });
        break;
    }
  } else {
    switch (depth) {
      case 8: std::fclose(file); return false;  // no converter: the surface stays with the image
      case 16:
        if (layout565)
          ok = ConvertRows(surface, file, h, palette, [](BYTE *d, const BYTE *s, const BYTE *, int64_t x) {
            // File pixels are also blue, green, red, so red is the third byte of each triple.
            Put16(d + 2 * x, To565(s[3 * x + 2], s[3 * x + 1], s[3 * x]));
          });
        else
          ok = ConvertRows(surface, file, h, palette, [](BYTE *d, const BYTE *s, const BYTE *, int64_t x) {
            Put16(d + 2 * x, To555(s[3 * x + 2], s[3 * x + 1], s[3 * x]));
          });
        break;
      case 24:
        ok = ConvertRows(surface, file, h, palette,
                         [](BYTE *d, const BYTE *s, const BYTE *, int64_t x) { std::memcpy(d + 3 * x, s + 3 * x, 3); });
        break;
      case 32:
        ok = ConvertRows(surface, file, h, palette, [](BYTE *d, const BYTE *s, const BYTE *, int64_t x) {
          std::memcpy(d + 4 * x, s + 3 * x, 3);
          // Clearing the unused byte makes black exactly 0, the value BlendHalf32 treats as
          // transparent.
          d[4 * x + 3] = 0;
        });
        break;
    }
  }
  std::fclose(file);
  return ok;
}
