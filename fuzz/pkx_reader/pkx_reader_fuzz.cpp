// Any bytes as a PKX file: every read either fails with a status or yields
// records and rows that lie inside the file.
#include <pkx_format.h>

#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  PkxMemorySource source(data, size);
  PkxReader reader(&source);
  PkxHeader header;
  if (reader.ReadHeader(&header) != PKX_OK) return 0;
  BYTE palette[kPkxPaletteSize];
  reader.ReadPalette(palette, sizeof palette);
  const DWORD count = header.imageCount < 64 ? header.imageCount : 64;
  for (DWORD i = 0; i < count; ++i) {
    PkxFrameRecord record;
    if (reader.ReadRecord(i, &record) != PKX_OK) continue;
    if (PkxDataStart(header) + uint64_t(record.offset) + uint64_t(record.size) > size) std::abort();
    // An exact-size buffer, so that a read past the data shows.
    std::unique_ptr<BYTE[]> bytes(new BYTE[size_t(record.size) ? size_t(record.size) : 1]);
    if (reader.ReadData(record, bytes.get(), size_t(record.size)) != PKX_OK) std::abort();
    const PkxStatus rows = PkxCheckRows(header, record, bytes.get(), size_t(record.size));
    if (uint64_t(record.width) * uint64_t(record.height) > (1u << 20)) continue;  // keep runs fast
    std::vector<BYTE> pixels, opaque;
    if (PkxDecodeImage(header, record, bytes.get(), size_t(record.size), &pixels, &opaque) != rows) std::abort();
  }
  return 0;
}
