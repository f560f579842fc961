// PKX sprite-sheet files.
//
// A file is four areas one after the other: the 20-byte header, one 24-byte
// record per image, a 1024-byte palette (8-bit files only: red, green, blue,
// reserved per entry) and the data area holding every image's rows. Numbers
// are little-endian. An image has `height` rows, top row first, unpadded:
//  - raw rows: `width` pixels each;
//  - run-length rows: runs, each a signed 16-bit count n; n > 0 is followed by
//    n pixels, n < 0 stands for -n transparent pixels, n = 0 is an empty run.
//    The runs of a row cover exactly `width` pixels.
// Pixels are a palette index (8 bits), a 16-bit display pixel (16 bits) or
// blue, green, red (24 bits).
//
// The reader trusts nothing in a file: every count, offset, size and run is
// checked against the file's length and the image's rows before it is used.
#pragma once

#include <windef.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "PKX records are read and written in place");

#pragma pack(push, 1)
struct PkxHeader {
  BYTE format;        // written as 1, never checked
  BYTE bitsPerPixel;  // 8, 16 or 24
  BYTE runLength;     // nonzero: every image is in run-length rows
  BYTE reserved;
  DWORD imageCount;
  LONG sheetWidth;  // size of the sheet the images were cut from
  LONG sheetHeight;
  DWORD dataOffset;  // informative only: readers use PkxDataStart
};

struct PkxFrameRecord {
  LONG offset;  // first data byte, from the start of the data area
  LONG size;    // data bytes of the image
  LONG width;
  LONG height;
  LONG hotX;  // the point that lands on the drawing position; may lie outside
  LONG hotY;
};
#pragma pack(pop)

static_assert(sizeof(PkxHeader) == 20, "PKX header is 20 bytes");
static_assert(sizeof(PkxFrameRecord) == 24, "PKX image record is 24 bytes");

constexpr uint32_t kPkxHeaderSize = 20;
constexpr uint32_t kPkxRecordSize = 24;
constexpr uint32_t kPkxPaletteSize = 1024;
constexpr int kPkxMaxRun = 32767;  // pixels in one run
// The reader's notion of a sane image: sides up to 65536, 64 Mi pixels in all.
constexpr LONG kPkxMaxSide = 65536;
constexpr uint64_t kPkxMaxPixels = uint64_t(1) << 26;

// 1, 2 or 3 for 8, 16 and 24 bits per pixel; 0 for any other depth.
int PkxBytesPerPixel(int bitsPerPixel);

// Offset of the data area: after the table and, for 8 bits, the palette.
uint64_t PkxDataStart(const PkxHeader &header);

// ---- Writing ----

// A header as the converter writes it: format 1, reserved 0, dataOffset filled.
PkxHeader PkxMakeHeader(int bitsPerPixel, bool runLength, DWORD imageCount, LONG sheetWidth, LONG sheetHeight);

// The value a pixel is compared with a colour key by: the index of an 8-bit
// pixel, the word of a 16-bit one, red | green << 8 | blue << 16 for 24 bits.
DWORD PkxPixelValue(const BYTE *pixel, int bitsPerPixel);

// Codes one row of `width` pixels in run-length form: pixels whose value
// equals `key` become transparent runs, the others opaque runs, kinds
// alternating; a run longer than kPkxMaxRun is split into several of its
// kind. Appends the bytes to *out when out is not null. Returns the row's
// byte count (2 per run plus the opaque pixels) either way.
size_t PkxCodeRunRow(const BYTE *pixels, size_t width, int bitsPerPixel, DWORD key, std::vector<BYTE> *out);

// ---- Reading ----

enum PkxStatus {
  PKX_OK = 0,
  PKX_E_READ,   // the file ends early or cannot be read
  PKX_E_DEPTH,  // bits per pixel not 8, 16 or 24
  PKX_E_COUNT,  // the image table (and palette) does not fit in the file
  PKX_E_INDEX,  // no image of that number
  PKX_E_SIZE,   // width or height not positive, or beyond the sane limits
  PKX_E_RANGE,  // offset or size outside the data area
  PKX_E_ROWS,   // the data does not hold the image's rows
  PKX_E_ARG,    // a caller's buffer is null or too small
};
const char *PkxStatusText(PkxStatus status);

// Random-access bytes of one file. The engine wraps its file handle in one,
// the browser its file stream; memory and stdio sources are below.
class PkxSource {
 public:
  virtual ~PkxSource() = default;
  // Reads exactly n bytes at pos; false when they are not all there.
  virtual bool ReadAt(uint64_t pos, void *buffer, size_t n) = 0;
  virtual uint64_t Size() = 0;
};

class PkxMemorySource : public PkxSource {
 public:
  PkxMemorySource(const void *data, size_t size) : data_(static_cast<const BYTE *>(data)), size_(size) {}
  bool ReadAt(uint64_t pos, void *buffer, size_t n) override;
  uint64_t Size() override { return size_; }

 private:
  const BYTE *data_;
  size_t size_;
};

// A file opened for reading by path, closed with the source.
class PkxFileSource : public PkxSource {
 public:
  PkxFileSource() = default;
  ~PkxFileSource() override;
  PkxFileSource(const PkxFileSource &) = delete;
  PkxFileSource &operator=(const PkxFileSource &) = delete;
  bool Open(const char *path);  // false when it cannot be opened
  bool ReadAt(uint64_t pos, void *buffer, size_t n) override;
  uint64_t Size() override { return size_; }

 private:
  FILE *file_ = nullptr;
  uint64_t size_ = 0;
};

// Reads one file piece by piece: the header first, then any record, the
// palette and any image's data, in any order and as often as wanted (the
// engine loads one image at a time; the browser walks the table). Every
// piece is checked as it is read; nothing is read twice behind the caller.
class PkxReader {
 public:
  explicit PkxReader(PkxSource *source) : source_(source) {}

  // Reads and checks the header: depth 8, 16 or 24, and the table (with the
  // palette for 8 bits) inside the file. The other reads need it to succeed.
  PkxStatus ReadHeader(PkxHeader *out = nullptr);
  const PkxHeader &Header() const { return header_; }
  uint64_t DataStart() const { return PkxDataStart(header_); }

  // Reads record `index` and checks it: offset and size inside the data
  // area, and, for a record that holds data, width and height positive and
  // sane (PkxSaneImageSize). A record of size 0 holds no pixels whatever
  // its width and height say.
  PkxStatus ReadRecord(DWORD index, PkxFrameRecord *out);

  // The 1024-byte palette of an 8-bit file (PKX_E_DEPTH for other depths).
  PkxStatus ReadPalette(BYTE *out, size_t outSize);

  // The record's `size` data bytes into buffer (outSize at least that big).
  // The record must come from ReadRecord of this file.
  PkxStatus ReadData(const PkxFrameRecord &record, BYTE *buffer, size_t outSize);

 private:
  PkxSource *source_;
  PkxHeader header_{};
  bool haveHeader_ = false;
};

// Calls visit(row, x, count, pixels) for every count word of a run-length
// image in order, empty runs included: x is the first pixel of the run,
// pixels points at its pixel bytes when count > 0 and is null otherwise.
// Stops with PKX_E_ROWS at the first run that would pass the end of its row
// or of the data (the visits before it have been made), or when the data
// ends before the last row; PKX_OK when every row covers exactly `width`
// pixels. Bytes after the last row are not looked at.
template <typename Visit>
PkxStatus PkxWalkRuns(const BYTE *data, size_t size, LONG width, LONG height, int bitsPerPixel, Visit &&visit) {
  const size_t bpp = static_cast<size_t>(PkxBytesPerPixel(bitsPerPixel));
  if (!data || !bpp || width <= 0 || height <= 0) return PKX_E_ROWS;
  size_t pos = 0;
  for (LONG row = 0; row < height; ++row) {
    LONG x = 0;
    while (x < width) {
      if (size - pos < 2) return PKX_E_ROWS;
      int16_t n;
      std::memcpy(&n, data + pos, 2);
      pos += 2;
      if (n > 0) {
        if (n > width - x || size_t(n) * bpp > size - pos) return PKX_E_ROWS;
        visit(row, x, n, data + pos);
        pos += size_t(n) * bpp;
        x += n;
      } else {
        if (-LONG(n) > width - x) return PKX_E_ROWS;
        visit(row, x, n, static_cast<const BYTE *>(nullptr));
        x -= n;
      }
    }
  }
  return PKX_OK;
}

// Width and height positive and within the sane limits.
bool PkxSaneImageSize(const PkxFrameRecord &record);

// Checks that an image's data holds its rows: raw rows need width * height
// pixels, run-length rows are walked as above. An entry of size 0 holds no
// rows and fails here; a caller that takes such entries as empty images
// does not call this for them.
PkxStatus PkxCheckRows(const PkxHeader &header, const PkxFrameRecord &record, const BYTE *data, size_t size);

// Unpacks a checked image into width * height pixels of bitsPerPixel / 8
// bytes, top row first; transparent pixels become zero bytes and, when
// opaque is not null, get 0 there (opaque pixels 1).
PkxStatus PkxDecodeImage(const PkxHeader &header, const PkxFrameRecord &record, const BYTE *data, size_t size,
                         std::vector<BYTE> *pixels, std::vector<BYTE> *opaque = nullptr);
