// Output conversion: the row plan carried out in the target format.
//
// Each output row that shows the picture is built from its source row:
// luma and chroma rows read from the planes (chroma row j serves luma rows
// 2j and 2j + 1), blended with the rows above and below when line blending
// is on, the sub-picture composited, the luma and chroma offsets applied,
// pixel pairs dropped at reduced quality, and finally packed into YUY2 or
// RGB, or copied into the planes of YV12. Rows that need none of the steps
// before packing are packed straight from the planes.
#include <algorithm>
#include <cstring>
#include <vector>

#include "cpu_features.h"
#include "output_internal.h"
#include "output_kernels.h"

namespace outconv {
namespace {

// More rows than any picture has are a mistake, not a buffer to fill.
constexpr long long kMaxOutputRows = 1 << 16;

// Planar samples of one row: n luma, (n + 1) / 2 of each chroma.
struct Samples {
  const BYTE *y, *u, *v;
};

// What the target format needs.
struct Format {
  bool planar;      // YV12
  PackFormat pack;  // otherwise
  bool rgb;
  bool packed;  // YUY2 and 16-bit RGB: reduced quality skips rows and pixels, lines blend
};

Format FormatOf(DWORD index) {
  switch (index) {
    case OUTPUT_YV12: return {true, kPackYuy2, false, false};
    case OUTPUT_RGB24: return {false, kPackRgb24, true, false};
    case OUTPUT_RGB32: return {false, kPackRgb32, true, false};
    case OUTPUT_RGB565: return {false, kPack565, true, true};
    case OUTPUT_RGB555: return {false, kPack555, true, true};
    default: return {false, kPackYuy2, false, true};
  }
}

class RowBuilder {
 public:
  RowBuilder(const FrameView &frame, int picture_rows, const OutputOptions &options, const SubpictureOverlay *overlay,
             const Kernels &kernels, int width)
      : frame_(frame),
        chroma_rows_((picture_rows + 1) / 2),
        options_(options),
        overlay_(overlay),
        k_(kernels),
        luma_offset_(std::clamp(options.luma_offset, -255, 255)) {
    for (auto &slot : scratch_)
      for (int c = 0; c < 3; c++) slot[c].resize(static_cast<size_t>(width) + 8);
    offsets_ = luma_offset_ != 0 || options.cb_offset != 0 || options.cr_offset != 0;
  }

  // The samples of output row r's picture part: columns [x0, x0 + n).
  Samples Row(const PlanImage &image, const PlanRow &row, int x0, int n) {
    const Samples a = Source(image, row.src, x0, n, 0);
    if (row.src2 < 0) return a;
    const Samples b = Source(image, row.src2, x0, n, 1);
    BYTE *y = Slot(2, 0), *u = Slot(2, 1), *v = Slot(2, 2);
    const int cn = (n + 1) / 2;
    k_.average(y, a.y, b.y, n);
    k_.average(u, a.u, b.u, cn);
    k_.average(v, a.v, b.v, cn);
    return {y, u, v};
  }

  // Keeps the pixel pairs of kept (bit p of each group of four pairs); n
  // becomes the pixels left.
  Samples Compact(Samples s, int *n, unsigned kept) {
    BYTE *y = Slot(3, 0), *u = Slot(3, 1), *v = Slot(3, 2);
    int m = 0;
    for (int p = 0; 2 * p < *n; p++) {
      if (!(kept & (1u << (p & 3)))) continue;
      u[m / 2] = s.u[p];
      v[m / 2] = s.v[p];
      y[m++] = s.y[2 * p];
      if (2 * p + 1 < *n) y[m++] = s.y[2 * p + 1];
    }
    *n = m;
    return {y, u, v};
  }

 private:
  BYTE *Slot(int slot, int c) { return scratch_[slot][c].data(); }

  // Source row i of an image with every step before packing applied.
  Samples Source(const PlanImage &image, int i, int x0, int n, int slot) {
    const int step = image.field ? 2 : 1;
    const int luma_row = i * step, chroma_row = image.field ? i : i / 2;
    const int cx = x0 / 2, cn = (n + 1) / 2;
    const BYTE *y = LumaAt(luma_row) + x0;
    const BYTE *u = ChromaAt(1, chroma_row) + cx;
    const BYTE *v = ChromaAt(2, chroma_row) + cx;
    BYTE *sy = Slot(slot, 0), *su = Slot(slot, 1), *sv = Slot(slot, 2);
    bool own = false;
    if (options_.blend && i >= 1 && i + 1 < image.src_rows) {
      // Each sample becomes avg(sample, avg(above, below)).
      k_.average(sy, LumaAt(luma_row - step) + x0, LumaAt(luma_row + step) + x0, n);
      k_.average(sy, y, sy, n);
      const int above = std::max(chroma_row - 1, 0), below = std::min(chroma_row + 1, chroma_rows_ - 1);
      k_.average(su, ChromaAt(1, above) + cx, ChromaAt(1, below) + cx, cn);
      k_.average(su, u, su, cn);
      k_.average(sv, ChromaAt(2, above) + cx, ChromaAt(2, below) + cx, cn);
      k_.average(sv, v, sv, cn);
      own = true;
    }
    const bool composite = overlay_ && OverlayCoversRow(*overlay_, luma_row, x0, n);
    if ((composite || offsets_) && !own) {
      std::memcpy(sy, y, n);
      std::memcpy(su, u, cn);
      std::memcpy(sv, v, cn);
      own = true;
    }
    if (!own) return {y, u, v};
    if (composite) CompositeRow(*overlay_, luma_row, x0, sy, su, sv, n);
    if (luma_offset_) k_.luma_offset(sy, n, luma_offset_);
    if (options_.cb_offset) k_.chroma_offset(su, cn, options_.cb_offset);
    if (options_.cr_offset) k_.chroma_offset(sv, cn, options_.cr_offset);
    return {sy, su, sv};
  }

  const BYTE *LumaAt(int row) const { return frame_.plane[0] + static_cast<size_t>(row) * frame_.luma_stride; }
  const BYTE *ChromaAt(int c, int row) const {
    return frame_.plane[c] + static_cast<size_t>(row) * frame_.chroma_stride;
  }

  const FrameView &frame_;
  const int chroma_rows_;
  const OutputOptions &options_;
  const SubpictureOverlay *overlay_;
  const Kernels &k_;
  const int luma_offset_;
  bool offsets_;
  std::vector<BYTE> scratch_[4][3];  // two source rows, their average, a compacted row
};

// Black as the formats write it: luma 0 with neutral chroma, or RGB 0.
void FillBlack(BYTE *dst, size_t bytes, bool yuy2) {
  if (!yuy2) {
    std::memset(dst, 0, bytes);
    return;
  }
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    dst[i] = 0;
    dst[i + 1] = 0x80;
  }
}

// Rows of the frame whose first width samples (and chroma) lie inside the planes.
int ReadableRows(const FrameView &f, int width) {
  const size_t cw = static_cast<size_t>(width + 1) / 2;
  auto rows = [](size_t bytes, size_t stride, size_t need) -> long long {
    return bytes < need ? 0 : static_cast<long long>((bytes - need) / stride + 1);
  };
  const long long luma = rows(f.plane_bytes[0], f.luma_stride, width);
  const long long chroma =
      std::min(rows(f.plane_bytes[1], f.chroma_stride, cw), rows(f.plane_bytes[2], f.chroma_stride, cw));
  return static_cast<int>(std::min<long long>({f.height, luma, 2 * chroma}));
}

}  // namespace
}  // namespace outconv

void ConvertFrame(const FrameView &frame, const OutputTarget &target, const OutputOptions &options,
                  const SubpictureOverlay *overlay, OutputVariant variant) {
  using namespace outconv;
  if (!target.buffer || target.stride <= 0 || target.height == 0) return;
  if (!frame.plane[0] || !frame.plane[1] || !frame.plane[2] || frame.luma_stride <= 0 || frame.chroma_stride <= 0)
    return;
  const int picture_width = std::min({frame.width, frame.luma_stride, 2 * frame.chroma_stride});
  if (picture_width <= 0 || frame.height <= 0) return;
  const int picture_rows = ReadableRows(frame, picture_width);
  if (picture_rows <= 0) return;

  const Format format = FormatOf(target.format);
  const long long stride = target.stride;
  const long long rows = target.height < 0 ? -static_cast<long long>(target.height) : target.height;
  if (rows > kMaxOutputRows) return;
  const int bpp = format.planar ? 1 : kPackBytes[format.pack];
  long long width = std::min<long long>(picture_width, stride / bpp);
  if (!format.planar && format.pack == kPackYuy2) width = std::min<long long>(width, 2 * (stride / 4));
  if (target.width > 0) width = std::min<long long>(width, target.width);
  if (width <= 0) return;
  const long long row_bytes = format.planar ? width : format.pack == kPackYuy2 ? (width + 1) / 2 * 4 : width * bpp;
  const long long chroma_stride = stride / 2, chroma_rows = rows / 2;
  const long long chroma_width = std::min((width + 1) / 2, chroma_stride);
  // The buffer must hold the whole picture; a smaller one gets nothing.
  const long long need =
      format.planar ? rows * stride + 2 * chroma_rows * chroma_stride : (rows - 1) * stride + row_bytes;
  if (need < 0 || static_cast<unsigned long long>(need) > target.bytes) return;

  const bool bottom_up = options.bottom_up || (format.rgb ? (target.height > 0) != options.flip : options.flip);

  PlanInput in;
  in.picture_rows = picture_rows;
  in.rows = static_cast<int>(rows);
  in.width = static_cast<int>(width);
  in.mode = options.mode;
  in.letterbox_shift = options.letterbox_shift;
  in.extra_lines = options.extra_lines;
  in.mpeg1 = options.mpeg1;
  const DWORD quality = format.packed ? std::min<DWORD>(options.quality, 7) : 0;
  in.quality = quality;
  Plan plan;
  BuildPlan(in, &plan);

  // Line blending belongs to the packed converter and the layouts built like
  // it; YV12 and 24- and 32-bit RGB take the rows as they are.
  OutputOptions row_options = options;
  row_options.blend = options.blend && (format.packed || IsLayoutMode(options.mode));

  const Kernels &k = KernelsFor(variant);
  RowBuilder builder(frame, picture_rows, row_options, overlay, k, static_cast<int>(width));
  const unsigned kept = KeptPairs(quality);
  const bool yuy2 = !format.planar && format.pack == kPackYuy2;
  BYTE *const out = target.buffer;

  for (long long o = 0; o < rows; o++) {
    const PlanRow &row = plan.rows[o];
    if (row.kind == kRowUntouched) continue;
    const long long physical = bottom_up ? rows - 1 - o : o;
    BYTE *dst = out + physical * stride;
    const PlanImage &image = plan.images[row.image];
    const int border = row.kind == kRowBlack ? static_cast<int>(width) : std::min<int>(image.border, width);
    const int n = static_cast<int>(width) - border;
    const int x0 = image.cover ? border : 0;
    const Samples s = n > 0 ? builder.Row(image, row, x0, n) : Samples{};

    if (!format.planar) {
      FillBlack(dst, row.kind == kRowBlack ? row_bytes : static_cast<size_t>(border) * bpp, yuy2);
      if (n <= 0) continue;
      int m = n;
      const Samples packed = kept == 0xF ? s : builder.Compact(s, &m, kept);
      k.pack[format.pack](dst + static_cast<size_t>(border) * bpp, packed.y, packed.u, packed.v, m);
      continue;
    }

    // YV12: the luma row, and on even rows the chroma row below it.
    std::memset(dst, 0, border);
    if (n > 0) std::memcpy(dst + border, s.y, n);
    const long long j = o / 2;
    if ((o & 1) || j >= chroma_rows) continue;
    const long long physical_c = bottom_up ? chroma_rows - 1 - j : j;
    BYTE *vdst = out + rows * stride + physical_c * chroma_stride;
    BYTE *udst = vdst + chroma_rows * chroma_stride;
    const int cborder =
        static_cast<int>(std::min<long long>(border / 2 + (row.kind == kRowBlack ? chroma_width : 0), chroma_width));
    std::memset(vdst, 0x80, cborder);
    std::memset(udst, 0x80, cborder);
    const int cn = static_cast<int>(std::min<long long>((n + 1) / 2, chroma_width - cborder));
    if (n > 0 && cn > 0) {
      std::memcpy(vdst + cborder, s.v, cn);
      std::memcpy(udst + cborder, s.u, cn);
    }
  }
  if (variant != kOutputPlain) EndMmxSection(CpuHas3DNow);
}
