// Integer path of the motion-compensation primitives and the variant choice.
#include "mpeg_motion.h"

#include "cpu_features.h"

namespace mpegmc {

uint64_t VariantCalls[kVariants];

namespace {

template <int kHx, int kHy>
inline int Sample(const uint8_t *s, ptrdiff_t stride, int x) {
  if (kHx && kHy) return (s[x] + s[x + 1] + s[x + stride] + s[x + stride + 1] + 2) >> 2;
  if (kHx) return (s[x] + s[x + 1] + 1) >> 1;
  if (kHy) return (s[x] + s[x + stride] + 1) >> 1;
  return s[x];
}

template <bool kAvg, int kHx, int kHy, int kWidth>
void Predict(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, ptrdiff_t src_stride,
             int height) {
  ++VariantCalls[kPlain];
  for (int y = 0; y < height; ++y, dst += dst_stride, src += src_stride) {
    for (int x = 0; x < kWidth; ++x) {
      const int v = Sample<kHx, kHy>(src, src_stride, x);
      dst[x] = static_cast<uint8_t>(kAvg ? (dst[x] + v + 1) >> 1 : v);
    }
  }
}

template <bool kAvg, int kHx, int kHy>
void Fill(PredictTable *t) {
  t->fn[kAvg][kHy * 2 + kHx][0] = &Predict<kAvg, kHx, kHy, 8>;
  t->fn[kAvg][kHy * 2 + kHx][1] = &Predict<kAvg, kHx, kHy, 16>;
}

PredictTable MakePlain() {
  PredictTable t{};
  Fill<false, 0, 0>(&t);
  Fill<false, 1, 0>(&t);
  Fill<false, 0, 1>(&t);
  Fill<false, 1, 1>(&t);
  Fill<true, 0, 0>(&t);
  Fill<true, 1, 0>(&t);
  Fill<true, 0, 1>(&t);
  Fill<true, 1, 1>(&t);
  return t;
}

}  // namespace

const PredictTable &PlainTable() {
  static const PredictTable t = MakePlain();
  return t;
}

const PredictTable &Table(Variant v) {
  switch (v) {
    case kMmx: return MmxTable();
    case kSse: return SseTable();
    case k3DNow: return ThreeDNowTable();
    default: return PlainTable();
  }
}

Variant SelectVariant(uint32_t feature_flags, uint32_t has_mmx, uint32_t has_3dnow) {
  if (!has_mmx) return kPlain;
  if (feature_flags & CPU_FEATURE_INTEGER_SSE) return kSse;
  if (has_3dnow) return k3DNow;
  return kMmx;
}

}  // namespace mpegmc
