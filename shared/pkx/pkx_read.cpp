// Reading PKX files with every count, offset, size and run checked.
#include "pkx_format.h"

// With no default case, a value outside the enum falls through to the last return, so the caller
// gets printable text for any number.
const char *PkxStatusText(PkxStatus status) {
  switch (status) {
    case PKX_OK: return "ok";
    case PKX_E_READ: return "the file ends early or cannot be read";
    case PKX_E_DEPTH: return "bits per pixel is not 8, 16 or 24";
    case PKX_E_COUNT: return "the image table does not fit in the file";
    case PKX_E_INDEX: return "no image of that number";
    case PKX_E_SIZE: return "image width or height out of range";
    case PKX_E_RANGE: return "image data outside the data area";
    case PKX_E_ROWS: return "image data does not hold its rows";
    case PKX_E_ARG: return "buffer missing or too small";
  }
  return "unknown status";
}

bool PkxMemorySource::ReadAt(uint64_t pos, void *buffer, size_t n) {
  // The test is on what is left after pos, because pos + n could wrap and look small. Checking pos
  // first keeps size_ - pos from going below zero: with size 100, pos 90 allows n up to 10.
  if (pos > size_ || n > size_ - pos) return false;
  // An empty read never reaches memcpy, which may not be given a null pointer even for zero bytes.
  if (n) std::memcpy(buffer, data_ + pos, n);
  return true;
}

PkxFileSource::~PkxFileSource() {
  if (file_) std::fclose(file_);
}

// May be called again: the old file is closed and the size zeroed first, so after a failed open no
// bytes can be read.
bool PkxFileSource::Open(const char *path) {
  if (file_) std::fclose(file_);
  size_ = 0;
  file_ = path ? std::fopen(path, "rb") : nullptr;
  if (!file_) return false;
  // The size comes from seeking to the end. The position is left there, which does no harm since
  // ReadAt seeks before each read.
  if (fseeko(file_, 0, SEEK_END) != 0) return false;
  off_t end = ftello(file_);
  size_ = end > 0 ? static_cast<uint64_t>(end) : 0;
  return true;
}

bool PkxFileSource::ReadAt(uint64_t pos, void *buffer, size_t n) {
  if (!file_ || pos > size_ || n > size_ - pos) return false;
  if (fseeko(file_, static_cast<off_t>(pos), SEEK_SET) != 0) return false;
  return std::fread(buffer, 1, n, file_) == n;
}

// Must succeed before the other reads. The flag drops first, so a failed second call leaves the
// reader refusing work rather than using the old header.
PkxStatus PkxReader::ReadHeader(PkxHeader *out) {
  haveHeader_ = false;
  PkxHeader h;
  if (!source_ || !source_->ReadAt(0, &h, sizeof h)) return PKX_E_READ;
  if (!PkxBytesPerPixel(h.bitsPerPixel)) return PKX_E_DEPTH;
  // This bounds imageCount by the real file size, so the positions later worked out for records
  // and palette lie inside the file. A file that ends exactly where its data would start passes.
  if (PkxDataStart(h) > source_->Size()) return PKX_E_COUNT;
  header_ = h;
  haveHeader_ = true;
  if (out) *out = h;
  return PKX_OK;
}

// The caller's record is written only after every check has passed.
PkxStatus PkxReader::ReadRecord(DWORD index, PkxFrameRecord *out) {
  if (!out) return PKX_E_ARG;
  if (!haveHeader_) return PKX_E_READ;
  if (index >= header_.imageCount) return PKX_E_INDEX;
  PkxFrameRecord r;
  if (!source_->ReadAt(kPkxHeaderSize + uint64_t(kPkxRecordSize) * index, &r, sizeof r)) return PKX_E_READ;
  // An empty record (size 0) passes with any width and height, so its sides cannot be relied on.
  // PkxCheckRows tests them again.
  if (r.size != 0 && !PkxSaneImageSize(r)) return PKX_E_SIZE;
  // Negatives must go before the casts below: with data at 100, offset 50 and size -1, the
  // unsigned sum would wrap to 149 and seem to fit.
  if (r.offset < 0 || r.size < 0) return PKX_E_RANGE;
  if (DataStart() + uint64_t(r.offset) + uint64_t(r.size) > source_->Size()) return PKX_E_RANGE;
  *out = r;
  return PKX_OK;
}

// The palette lies straight after the record table, and only 8-bit files have one.
PkxStatus PkxReader::ReadPalette(BYTE *out, size_t outSize) {
  if (!haveHeader_) return PKX_E_READ;
  if (header_.bitsPerPixel != 8) return PKX_E_DEPTH;
  if (!out || outSize < kPkxPaletteSize) return PKX_E_ARG;
  const uint64_t at = kPkxHeaderSize + uint64_t(kPkxRecordSize) * header_.imageCount;
  return source_->ReadAt(at, out, kPkxPaletteSize) ? PKX_OK : PKX_E_READ;
}

// The range is checked again because the caller hands in the record, which need not have come from
// ReadRecord. A null buffer is accepted only for an empty record.
PkxStatus PkxReader::ReadData(const PkxFrameRecord &record, BYTE *buffer, size_t outSize) {
  if (!haveHeader_) return PKX_E_READ;
  if (record.offset < 0 || record.size < 0) return PKX_E_RANGE;
  if (size_t(record.size) > outSize || (!buffer && record.size)) return PKX_E_ARG;
  if (DataStart() + uint64_t(record.offset) + uint64_t(record.size) > source_->Size()) return PKX_E_RANGE;
  return source_->ReadAt(DataStart() + uint64_t(record.offset), buffer, size_t(record.size)) ? PKX_OK : PKX_E_READ;
}

// Both sides are known to be positive before they are cast and multiplied in 64 bits, so the pixel
// count cannot wrap.
bool PkxSaneImageSize(const PkxFrameRecord &record) {
  return record.width > 0 && record.height > 0 && record.width <= kPkxMaxSide && record.height <= kPkxMaxSide &&
         uint64_t(record.width) * uint64_t(record.height) <= kPkxMaxPixels;
}

PkxStatus PkxCheckRows(const PkxHeader &header, const PkxFrameRecord &record, const BYTE *data, size_t size) {
  if (!PkxBytesPerPixel(header.bitsPerPixel) || !PkxSaneImageSize(record)) return PKX_E_SIZE;
  if (!data) return PKX_E_ROWS;
  // The callback does nothing: the walk is made only for its status.
  if (header.runLength)
    return PkxWalkRuns(data, size, record.width, record.height, header.bitsPerPixel,
                       [](LONG, LONG, int, const BYTE *) {});
  const uint64_t need =
      uint64_t(record.width) * uint64_t(record.height) * uint64_t(PkxBytesPerPixel(header.bitsPerPixel));
  // Raw data may be longer than needed but not shorter: 10 x 4 at 24 bits needs 120 bytes.
  return size >= need ? PKX_OK : PKX_E_ROWS;
}

PkxStatus PkxDecodeImage(const PkxHeader &header, const PkxFrameRecord &record, const BYTE *data, size_t size,
                         std::vector<BYTE> *pixels, std::vector<BYTE> *opaque) {
  if (!pixels) return PKX_E_ARG;
  // Checked before either vector is touched, so bad data leaves the caller's output as it was.
  PkxStatus status = PkxCheckRows(header, record, data, size);
  if (status != PKX_OK) return status;
  const size_t bpp = size_t(PkxBytesPerPixel(header.bitsPerPixel));
  const size_t area = size_t(record.width) * size_t(record.height);
  // Pixels that no run covers keep this zero, and only the opaque mask tells them from real zero
  // pixels.
  pixels->assign(area * bpp, 0);
  if (opaque) opaque->assign(area, header.runLength ? 0 : 1);
  if (!header.runLength) {
    std::memcpy(pixels->data(), data, area * bpp);
    return PKX_OK;
  }
  BYTE *dst = pixels->data();
  BYTE *mask = opaque ? opaque->data() : nullptr;
  const size_t width = size_t(record.width);
  return PkxWalkRuns(data, size, record.width, record.height, header.bitsPerPixel,
                     [&](LONG row, LONG x, int count, const BYTE *src) {
                       // A negative count cast to size_t would become a huge copy length.
                       if (count <= 0) return;
                       // Counted in pixels: width 10, row 2, x 3 gives 23, which is byte 46 at 16
                       // bits.
                       const size_t at = size_t(row) * width + size_t(x);
                       std::memcpy(dst + at * bpp, src, size_t(count) * bpp);
                       if (mask) std::memset(mask + at, 1, size_t(count));
                     });
}
