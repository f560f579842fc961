// Output conversion of one 720 x 480 picture into each format, on each code
// path: progressive (packed straight from the planes), line-blended, and with
// a subtitle-sized sub-picture and offsets on top. Pixels per second are
// reported as items.
//   build/bin/output_convert_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "output_convert.h"

namespace {

constexpr int kW = 720, kH = 480;

// The planes are 4:2:0, so each chroma plane holds a quarter of the luma samples: 345600 bytes of
// luma, 86400 each of u and v. The fixed seed gives every run the same pixels, which keeps timings
// comparable.
struct Picture {
  std::vector<BYTE> y, u, v;
  Picture() : y(kW * kH), u(kW * kH / 4), v(kW * kH / 4) {
    std::mt19937 rng(1);
    for (auto *p : {&y, &u, &v})
      for (BYTE &b : *p) b = static_cast<BYTE>(rng());
  }
  // The view only borrows the vectors' storage, so the Picture must outlive it.
  FrameView View() const {
    FrameView f;
    f.plane[0] = y.data();
    f.plane[1] = u.data();
    f.plane[2] = v.data();
    f.plane_bytes[0] = y.size();
    f.plane_bytes[1] = f.plane_bytes[2] = u.size();
    f.luma_stride = kW;
    f.chroma_stride = kW / 2;
    f.width = kW;
    f.height = kH;
    return f;
  }
};

// bpp is bytes per pixel of a row; for YV12 it counts the luma plane alone.
const struct {
  const char *name;
  DWORD format;
  int bpp;
} kFormats[] = {{"YV12", OUTPUT_YV12, 1},     {"YUY2", OUTPUT_YUY2, 2},   {"RGB565", OUTPUT_RGB565, 2},
                {"RGB555", OUTPUT_RGB555, 2}, {"RGB24", OUTPUT_RGB24, 3}, {"RGB32", OUTPUT_RGB32, 4}};
// Indexed by the same number that is cast to OutputVariant, so the order must follow that enum's
// values.
const char *const kVariants[] = {"plain", "mmx", "sse"};
const char *const kWorkloads[] = {"progressive", "blended", "subtitle"};

// Arguments: format, path, workload.
void Convert(benchmark::State &state) {
  static const Picture picture;
  const auto &fmt = kFormats[state.range(0)];
  const auto variant = static_cast<OutputVariant>(state.range(1));
  const int workload = static_cast<int>(state.range(2));
  // The extra kW * kH bytes leave room for YV12's chroma: it needs 518400 bytes in all, and bpp 1
  // alone would give 345600.
  std::vector<BYTE> out(static_cast<size_t>(kW) * fmt.bpp * kH + kW * kH);
  OutputTarget t;
  t.buffer = out.data();
  t.bytes = out.size();
  t.format = fmt.format;
  t.stride = kW * fmt.bpp;
  t.height = kH;
  OutputOptions o;
  o.blend = workload >= 1;
  std::vector<BYTE> bitmap(kW * 96, 0xF1);
  SubpictureState sp{};
  sp.bitmap = bitmap.data();
  sp.bitmap_bytes = bitmap.size();
  // Rows 360 to 455, inside the 480-line picture.
  sp.top = 360;
  sp.width = kW;
  sp.height = 96;
  sp.compositing = 1;
  SubpictureOverlay overlay;
  const bool shown = workload == 2 && PrepareSubpicture(&sp, &overlay);
  if (workload == 2) o.luma_offset = 8;
  for (auto _ : state) {
    ConvertFrame(picture.View(), t, o, shown ? &overlay : nullptr, variant);
    // These two calls keep the compiler from dropping the writes to a buffer nobody reads.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
  state.SetLabel(std::string(fmt.name) + " " + kVariants[variant] + " " + kWorkloads[workload]);
}

// The loop bounds must match the three tables above, which Convert indexes unchecked; 3 x 6 x 3
// gives 54 runs.
void Args(benchmark::internal::Benchmark *b) {
  for (int w = 0; w < 3; w++)
    for (int f = 0; f < 6; f++)
      for (int v = 0; v < 3; v++) b->Args({f, v, w});
}
BENCHMARK(Convert)->Apply(Args)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
