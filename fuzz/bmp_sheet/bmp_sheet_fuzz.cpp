// Any bytes as the converter's input sheet: reading fails with a status or
// yields a sheet, and the PKX file made from that sheet reads back whole.
#include <converter.h>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  FILE *in = fmemopen(const_cast<uint8_t *>(data), size, "rb");
  if (!in) return 0;
  BmpSheet sheet;
  int depth = 0;
  const BmpStatus status = ReadBmpSheet(in, &sheet, &depth);
  std::fclose(in);
  if (status != BMP_OK) return 0;

  // Cut into three columns and two rows; the last byte picks null or a key.
  ConvertOptions options;
  options.cellWidth = sheet.width / 3 ? sheet.width / 3 : 1;
  options.cellHeight = sheet.height / 2 ? sheet.height / 2 : 1;
  options.ofsX = options.cellWidth / 2;
  options.ofsY = options.cellHeight;
  options.useKey = data[size - 1] & 1;
  options.key = data[size - 1] >> 1;
  CellPlan plan;
  if (PlanCells(sheet, options, &plan) != PLAN_OK) return 0;

  char *bytes = nullptr;
  size_t length = 0;
  FILE *out = open_memstream(&bytes, &length);
  if (!out) return 0;
  const bool written = WritePkx(out, sheet, plan);
  std::fclose(out);
  if (!written) std::abort();

  PkxMemorySource source(bytes, length);
  PkxReader reader(&source);
  PkxHeader header;
  if (reader.ReadHeader(&header) != PKX_OK || header.imageCount != plan.header.imageCount) std::abort();
  std::vector<BYTE> rows;
  for (DWORD i = 0; i < header.imageCount; ++i) {
    PkxFrameRecord record;
    if (reader.ReadRecord(i, &record) != PKX_OK) std::abort();
    rows.resize(size_t(record.size));
    if (reader.ReadData(record, rows.data(), rows.size()) != PKX_OK) std::abort();
    if (PkxCheckRows(header, record, rows.data(), rows.size()) != PKX_OK) std::abort();
  }
  std::free(bytes);
  return 0;
}
