// Loading PKX images into 16-bit frames in the display's layout.
#include "pkx_image.h"

#include <cstring>

#include "display.h"

long CPkxImage::live_ = 0;

namespace {

template <class T>
T *HeapAlloc(uint64_t bytes) {
  if (bytes > SIZE_MAX) return nullptr;
  return static_cast<T *>(LocalAlloc(LPTR, SIZE_T(bytes)));
}

template <class T>
void HeapFree(T *&block) {
  if (block) LocalFree(block);
  block = nullptr;
}

// The measures of one run-length image: bytes of file data its rows take
// and bytes of its converted form. False when the data does not hold the
// rows.
bool MeasureRuns(const BYTE *data, size_t size, LONG width, LONG height, int bitsPerPixel, uint64_t *fileBytes,
                 uint64_t *convertedBytes) {
  const uint64_t bytesPerPixel = uint64_t(PkxBytesPerPixel(bitsPerPixel));
  uint64_t words = 0, opaque = 0;
  if (PkxWalkRuns(data, size, width, height, bitsPerPixel, [&](LONG, LONG, int count, const BYTE *) {
        ++words;
        if (count > 0) opaque += uint64_t(count);
      }) != PKX_OK)
    return false;
  *fileBytes = 2 * words + opaque * bytesPerPixel;
  *convertedBytes = 2 * (words + opaque);
  return true;
}

// True when the bytes are whole zero count words.
bool OnlyEmptyRuns(const BYTE *data, size_t size) {
  if (size % 2) return false;
  for (size_t i = 0; i < size; ++i)
    if (data[i]) return false;
  return true;
}

// Turns file pixels into display pixels: 8-bit pixels through the palette
// converted once by the display, 24-bit pixels one by one through the
// display, 16-bit pixels unchanged.
class PixelConverter {
 public:
  PixelConverter(DDisplay *display, int bitsPerPixel) : display_(display), bitsPerPixel_(bitsPerPixel) {}

  // False when the display cannot convert (no display, no primary surface,
  // no pixel format).
  bool Prepare(const BYTE *palette) {
    if (bitsPerPixel_ == 16) return true;
    if (!display_) return false;
    if (bitsPerPixel_ == 24) {
      const BYTE probe[3] = {0, 0, 0};
      BYTE out[2];
      return display_->BgrToPixel16(probe, out) != 0;
    }
    if (bitsPerPixel_ != 8 || !palette) return false;
    for (int i = 0; i < 256; ++i) {
      const BYTE index = BYTE(i);
      BYTE out[2];
      if (!display_->PaletteToPixel16(&index, out, palette)) return false;
      table_[i] = WORD(out[0] | out[1] << 8);
    }
    return true;
  }

  // Converts n pixels from src to out.
  void Convert(const BYTE *src, size_t n, WORD *out) {
    switch (bitsPerPixel_) {
      case 8:
        for (size_t i = 0; i < n; ++i) out[i] = table_[src[i]];
        break;
      case 16: std::memcpy(out, src, n * 2); break;
      case 24:
        for (size_t i = 0; i < n; ++i, src += 3) {
          BYTE pixel[2] = {0, 0};
          display_->BgrToPixel16(src, pixel);
          out[i] = WORD(pixel[0] | pixel[1] << 8);
        }
        break;
    }
  }

 private:
  DDisplay *display_;
  int bitsPerPixel_;
  WORD table_[256] = {};
};

}  // namespace

CPkxImage::CPkxImage(DDisplay *display, BYTE) : display_(display) { ++live_; }

CPkxImage::~CPkxImage() {
  Free();
  --live_;
}

void CPkxImage::Release() {
  HeapFree(record_);
  HeapFree(pixels_);
  pixelCount_ = 0;
}

void CPkxImage::Free() {
  Release();
  display_ = nullptr;
}

int CPkxImage::ReadHeader(PkxSource *file) {
  PkxReader reader(file);
  return reader.ReadHeader(&header_) == PKX_OK ? 1 : 0;
}

int CPkxImage::ReadHeader(const char *path) {
  PkxFileSource file;
  if (!file.Open(path)) return 0;
  return ReadHeader(&file);
}

int CPkxImage::LoadFrame(PkxSource *file, int index) {
  Release();
  runLengthFlag_ = 0;
  PkxReader reader(file);
  PkxFrameRecord entry;
  if (index < 0 || reader.ReadHeader(&header_) != PKX_OK || reader.ReadRecord(DWORD(index), &entry) != PKX_OK) return 0;
  record_ = HeapAlloc<PkxFrameRecord>(sizeof(PkxFrameRecord));
  if (!record_) return 0;
  *record_ = entry;
  BYTE palette[kPkxPaletteSize];
  const bool paletted = header_.bitsPerPixel == 8;
  if ((paletted && reader.ReadPalette(palette, sizeof palette) != PKX_OK) ||
      !LoadFrameData(&reader, paletted ? palette : nullptr)) {
    Release();
    return 0;
  }
  runLengthFlag_ = header_.runLength;
  return 1;
}

int CPkxImage::LoadFrame(const char *path, int index) {
  PkxFileSource file;
  if (!file.Open(path)) return 0;
  return LoadFrame(&file, index);
}

int CPkxImage::LoadFrameData(PkxReader *reader, const BYTE *palette) {
  if (!reader || !record_) return 0;
  const PkxFrameRecord &entry = *record_;
  if (entry.size == 0) return 1;  // an empty entry: no pixels, draws nothing
  const size_t size = size_t(entry.size);
  BYTE *data = HeapAlloc<BYTE>(size);
  if (!data) return 0;
  // The data must hold exactly the image's rows.
  uint64_t fileBytes = 0, convertedBytes = 0;
  bool ok = reader->ReadData(entry, data, size) == PKX_OK;
  if (ok && header_.runLength) {
    ok = MeasureRuns(data, size, entry.width, entry.height, header_.bitsPerPixel, &fileBytes, &convertedBytes);
  } else if (ok) {
    const uint64_t area = uint64_t(entry.width) * uint64_t(entry.height);
    fileBytes = area * uint64_t(PkxBytesPerPixel(header_.bitsPerPixel));
    convertedBytes = area * 2;
  }
  // Empty runs may follow the last row's pixels: they belong to that row.
  ok = ok && fileBytes <= size &&
       (fileBytes == size || (header_.runLength && OnlyEmptyRuns(data + fileBytes, size - fileBytes)));
  if (ok) {
    pixels_ = HeapAlloc<WORD>(convertedBytes);
    pixelCount_ = pixels_ ? size_t(convertedBytes / 2) : 0;
    ok = pixels_ && ConvertFrame(palette, data, size);
  }
  HeapFree(data);
  if (!ok) {
    HeapFree(pixels_);
    pixelCount_ = 0;
  }
  return ok ? 1 : 0;
}

size_t CPkxImage::RleDecodedSize(LONG width, LONG height, const BYTE *data, size_t size) const {
  uint64_t fileBytes, convertedBytes;
  if (!MeasureRuns(data, size, width, height, header_.bitsPerPixel, &fileBytes, &convertedBytes)) return 0;
  return size_t(convertedBytes);
}

int CPkxImage::ConvertFrame(const BYTE *palette, const BYTE *data, size_t size) {
  if (!record_ || !pixels_ || !data) return 0;
  PixelConverter convert(display_, header_.bitsPerPixel);
  if (!convert.Prepare(palette)) return 0;
  const PkxFrameRecord &entry = *record_;
  if (!header_.runLength) {
    const size_t area = size_t(entry.width) * size_t(entry.height);
    if (area > pixelCount_ || area * size_t(PkxBytesPerPixel(header_.bitsPerPixel)) > size) return 0;
    convert.Convert(data, area, pixels_);
    return 1;
  }
  // Count words as they stand, opaque runs' pixels converted; the walk never
  // passes the data's end, the output is bounded by the buffer.
  size_t at = 0;
  bool fits = true;
  PkxStatus status = PkxWalkRuns(data, size, entry.width, entry.height, header_.bitsPerPixel,
                                 [&](LONG, LONG, int count, const BYTE *src) {
                                   const size_t need = 1 + size_t(count > 0 ? count : 0);
                                   if (!fits || need > pixelCount_ - at) {
                                     fits = false;
                                     return;
                                   }
                                   pixels_[at++] = WORD(SHORT(count));
                                   if (count > 0) {
                                     convert.Convert(src, size_t(count), pixels_ + at);
                                     at += size_t(count);
                                   }
                                 });
  return status == PKX_OK && fits ? 1 : 0;
}

int CPkxImage::LoadAll(PkxSource *file) {
  Release();
  if (!display_ || !display_->directDraw) return 0;
  PkxReader reader(file);
  if (reader.ReadHeader(&header_) != PKX_OK || header_.bitsPerPixel == 16) return 0;
  // Run-length rows cannot be laid out as raw images; a file of no images
  // has nothing to load.
  if (header_.runLength || header_.imageCount == 0) return 0;
  // The reader has checked that the table lies inside the file.
  record_ = HeapAlloc<PkxFrameRecord>(uint64_t(header_.imageCount) * sizeof(PkxFrameRecord));
  if (!record_) return 0;
  bool ok = true;
  for (DWORD i = 0; ok && i < header_.imageCount; ++i) ok = reader.ReadRecord(i, &record_[i]) == PKX_OK;
  BYTE palette[kPkxPaletteSize];
  const bool paletted = header_.bitsPerPixel == 8;
  if (ok && paletted) ok = reader.ReadPalette(palette, sizeof palette) == PKX_OK;
  ok = ok && ConvertAll(&reader, paletted ? palette : nullptr);
  if (!ok) Release();
  return ok ? 1 : 0;
}

int CPkxImage::LoadAll(const char *path) {
  PkxFileSource file;
  if (!file.Open(path)) return 0;
  return LoadAll(&file);
}

int CPkxImage::ConvertAll(PkxReader *reader, const BYTE *palette) {
  if (!reader || !record_ || !display_ || !display_->GetPixelFormat(display_->primarySurface)) return 0;
  const DWORD count = header_.imageCount;
  const uint64_t bytesPerPixel = uint64_t(PkxBytesPerPixel(header_.bitsPerPixel));
  uint64_t total = 0;
  for (DWORD i = 0; i < count; ++i) {
    const PkxFrameRecord &entry = record_[i];
    const uint64_t area = uint64_t(entry.width) * uint64_t(entry.height);
    if (uint64_t(entry.size) != area * bytesPerPixel) return 0;
    total += area;
    if (total > kPkxMaxPixels) return 0;
  }
  PixelConverter convert(display_, header_.bitsPerPixel);
  if (!convert.Prepare(palette)) return 0;
  WORD *buffer = HeapAlloc<WORD>(total * 2);
  if (!buffer) return 0;
  uint64_t at = 0;
  for (DWORD i = 0; i < count; ++i) {
    PkxFrameRecord &entry = record_[i];
    const size_t area = size_t(entry.width) * size_t(entry.height);
    if (area) {  // an entry of no pixels has nothing to read
      BYTE *data = HeapAlloc<BYTE>(uint64_t(entry.size));
      const bool read = data && reader->ReadData(entry, data, size_t(entry.size)) == PKX_OK;
      if (read) convert.Convert(data, area, buffer + at);
      HeapFree(data);
      if (!read) {
        HeapFree(buffer);
        return 0;
      }
    }
    entry.offset = LONG(at * 2);  // the image's byte offset in the buffer
    at += area;
  }
  pixels_ = buffer;
  pixelCount_ = size_t(total);
  runLengthFlag_ = 0;  // the buffer holds raw rows
  return 1;
}

int CPkxImage::SetHeader(const PkxHeader *header) {
  if (!header) return 0;
  header_ = *header;
  return 1;
}

int CPkxImage::SetFrameRecord(const PkxFrameRecord *entry) {
  if (!entry) return 0;
  HeapFree(record_);
  record_ = HeapAlloc<PkxFrameRecord>(sizeof(PkxFrameRecord));
  if (!record_) return 0;
  *record_ = *entry;
  return 1;
}

HRESULT CPkxImage::LockSurface(IDirectDrawSurface4 *surface, DDSURFACEDESC2 *desc) {
  if (!surface || !desc) return DDERR_INVALIDPARAMS;
  std::memset(desc, 0, sizeof *desc);
  desc->dwSize = sizeof *desc;
  return surface->Lock(nullptr, desc, DDLOCK_WAIT, nullptr);
}

void CPkxImage::UnlockSurface(IDirectDrawSurface4 *surface) {
  if (surface) surface->Unlock(nullptr);
}
