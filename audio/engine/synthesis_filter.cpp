// The polyphase synthesis filter: a fast 32-point cosine transform for the
// matrixing, the window over the last 16 vectors, rounding and clipping; the
// plain and SSE2 forms of its loops (the AVX2 forms are in
// synthesis_avx2.cpp).
#include "synthesis_filter.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "audio_cpu.h"
#include "synthesis_kernels.h"

namespace {

// The window in units of 2^-16. Coefficient i and coefficient 512 - i are
// equal when i is a multiple of 64 and opposite otherwise.
// clang-format off
constexpr int kWindowUnits[512] = {
    0, -1, -1, -1, -1, -1, -1, -2, -2, -2, -2, -3, -3, -4, -4, -5,
    -5, -6, -7, -7, -8, -9, -10, -11, -13, -14, -16, -17, -19, -21, -24, -26,
    -29, -31, -35, -38, -41, -45, -49, -53, -58, -63, -68, -73, -79, -85, -91, -97,
    -104, -111, -117, -125, -132, -139, -147, -154, -161, -169, -176, -183, -190, -196, -202, -208,
    213, 218, 222, 225, 227, 228, 228, 227, 224, 221, 215, 208, 200, 189, 177, 163,
    146, 127, 106, 83, 57, 29, -2, -36, -72, -111, -153, -197, -244, -294, -347, -401,
    -459, -519, -581, -645, -711, -779, -848, -919, -991, -1064, -1137, -1210, -1283, -1356, -1428, -1498,
    -1567, -1634, -1698, -1759, -1817, -1870, -1919, -1962, -2001, -2032, -2057, -2075, -2085, -2087, -2080, -2063,
    2037, 2000, 1952, 1893, 1822, 1739, 1644, 1535, 1414, 1280, 1131, 970, 794, 605, 402, 185,
    -45, -288, -545, -814, -1095, -1388, -1692, -2006, -2330, -2663, -3004, -3351, -3705, -4063, -4425, -4788,
    -5153, -5517, -5879, -6237, -6589, -6935, -7271, -7597, -7910, -8209, -8491, -8755, -8998, -9219, -9416, -9585,
    -9727, -9838, -9916, -9959, -9966, -9935, -9863, -9750, -9592, -9389, -9139, -8840, -8492, -8092, -7640, -7134,
    6574, 5959, 5288, 4561, 3776, 2935, 2037, 1082, 70, -998, -2122, -3300, -4533, -5818, -7154, -8540,
    -9975, -11455, -12980, -14548, -16155, -17799, -19478, -21189, -22929, -24694, -26482, -28289, -30112, -31947, -33791, -35640,
    -37489, -39336, -41176, -43006, -44821, -46617, -48390, -50137, -51853, -53534, -55178, -56778, -58333, -59838, -61289, -62684,
    -64019, -65290, -66494, -67629, -68692, -69679, -70590, -71420, -72169, -72835, -73415, -73908, -74313, -74630, -74856, -74992,
    75038, 74992, 74856, 74630, 74313, 73908, 73415, 72835, 72169, 71420, 70590, 69679, 68692, 67629, 66494, 65290,
    64019, 62684, 61289, 59838, 58333, 56778, 55178, 53534, 51853, 50137, 48390, 46617, 44821, 43006, 41176, 39336,
    37489, 35640, 33791, 31947, 30112, 28289, 26482, 24694, 22929, 21189, 19478, 17799, 16155, 14548, 12980, 11455,
    9975, 8540, 7154, 5818, 4533, 3300, 2122, 998, -70, -1082, -2037, -2935, -3776, -4561, -5288, -5959,
    6574, 7134, 7640, 8092, 8492, 8840, 9139, 9389, 9592, 9750, 9863, 9935, 9966, 9959, 9916, 9838,
    9727, 9585, 9416, 9219, 8998, 8755, 8491, 8209, 7910, 7597, 7271, 6935, 6589, 6237, 5879, 5517,
    5153, 4788, 4425, 4063, 3705, 3351, 3004, 2663, 2330, 2006, 1692, 1388, 1095, 814, 545, 288,
    45, -185, -402, -605, -794, -970, -1131, -1280, -1414, -1535, -1644, -1739, -1822, -1893, -1952, -2000,
    2037, 2063, 2080, 2087, 2085, 2075, 2057, 2032, 2001, 1962, 1919, 1870, 1817, 1759, 1698, 1634,
    1567, 1498, 1428, 1356, 1283, 1210, 1137, 1064, 991, 919, 848, 779, 711, 645, 581, 519,
    459, 401, 347, 294, 244, 197, 153, 111, 72, 36, 2, -29, -57, -83, -106, -127,
    -146, -163, -177, -189, -200, -208, -215, -221, -224, -227, -228, -228, -227, -225, -222, -218,
    213, 208, 202, 196, 190, 183, 176, 169, 161, 154, 147, 139, 132, 125, 117, 111,
    104, 97, 91, 85, 79, 73, 68, 63, 58, 53, 49, 45, 41, 38, 35, 31,
    29, 26, 24, 21, 19, 17, 16, 14, 13, 11, 10, 9, 8, 7, 7, 6,
    5, 5, 4, 4, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1,
};
// clang-format on

struct WindowTable {
  double values[512];
  // The same with the signs of the matrixing, arranged as the windowing
  // takes them (synthesis_kernels.h): the matrixed vector is X[16..31], 0,
  // -X[31..17], -X[16..1], -X[0..15] for the transform X, and a product with
  // a negated value equals the product of the value with the negated
  // coefficient.
  alignas(32) double pairs[16][32];
  double middle[16];
  WindowTable() {
    double folded[512];
    for (int i = 0; i < 512; ++i) {
      values[i] = kWindowUnits[i] / 65536.0;
      int j = i % 32, t = i / 32;
      bool negated = (t & 1) || j > 16;
      folded[i] = negated ? -values[i] : values[i];
    }
    for (int t = 0; t < 16; ++t) {
      for (int j = 0; j < 16; ++j) {
        pairs[t][j] = folded[32 * t + j];
        pairs[t][16 + j] = j ? folded[32 * t + 32 - j] : 0.0;
      }
      middle[t] = folded[32 * t + 16];
    }
  }
};
const WindowTable kWindow;

struct TransformFactorTable {
  double values[31];
  alignas(32) double lanes[31][4];
  TransformFactorTable() {
    for (int n = 2; n <= 32; n *= 2)
      for (int k = 0; k < n / 2; ++k) values[n / 2 - 1 + k] = 0.5 / std::cos((2 * k + 1) * M_PI / (2.0 * n));
    for (int i = 0; i < 31; ++i)
      for (double &x : lanes[i]) x = values[i];
  }
};
const TransformFactorTable kFactors;

inline int ToPcm(double value) {
  if (value >= 32767.0) return 32767;
  if (value <= -32768.0) return -32768;
  return static_cast<int>(std::lrint(value));
}

// Keeps the transform x as a vector of the history.
void KeepVector(const double *x, double *v) {
  for (int j = 0; j < 16; ++j) {
    v[synthesis::kEvenHalf + j] = x[16 + j];
    v[synthesis::kOddHalf + j] = x[16 - j];
  }
  v[synthesis::kMiddle] = x[0];
}

const double kSilentStep[32] = {};

}  // namespace

namespace synthesis {

const double (*const kWindowPairs)[32] = kWindow.pairs;
const double *const kWindowMiddle = kWindow.middle;
const double *const kTransformFactors = kFactors.values;
const double (*const kTransformFactorLanes)[4] = kFactors.lanes;

void TransformPlain(const double (*in)[kLanes], int first, int last, double (*out)[32]) {
  for (int s = first; s < last; ++s) {
    double x[32];
    for (int k = 0; k < 32; ++k) x[k] = in[k][s];
    FastTransform<double, 32>::Run(x, out[s]);
  }
}

// Two doubles as a plain vector type (the intrinsics' type carries an
// aliasing attribute that a template argument would drop).
typedef double Lanes2 __attribute__((vector_size(16)));

namespace {
template <>
inline Lanes2 TransformFactor<Lanes2>(int i) {
  return *reinterpret_cast<const Lanes2 *>(kTransformFactorLanes[i]);
}
}  // namespace

void TransformSse2(const double (*in)[kLanes], int first, int last, double (*out)[32]) {
  for (int s = first & ~1; s < last; s += 2) {
    Lanes2 x[32], y[32];
    for (int k = 0; k < 32; ++k) x[k] = _mm_load_pd(in[k] + s);
    FastTransform<Lanes2, 32>::Run(x, y);
    for (int i = 0; i < 32; i += 2) {
      _mm_store_pd(out[s] + i, _mm_unpacklo_pd(y[i], y[i + 1]));
      _mm_store_pd(out[s + 1] + i, _mm_unpackhi_pd(y[i], y[i + 1]));
    }
  }
}

// Output sample j sums, over the last 16 vectors, the window's coefficient
// 32t + j times value j of the vector t steps old (its second half when t
// is odd), oldest first. Every form adds the products in this order.
// Outputs j and 32 - j take the same values of each vector (value j of the
// half of its age); output 16 takes only the middle values of the odd ages.
void WindowPlain(double (*history)[kVectorSize], int ring, const double *x, double scale, SHORT *out, int stride) {
  KeepVector(x, history[ring]);
  KeepVector(x, history[ring + 16]);
  double sums[33];
  for (int j = 0; j < 16; ++j) {
    double lo = 0.0, hi = 0.0;
    for (int t = 15; t >= 0; --t) {
      double v = history[ring + 16 - t][((t & 1) ? kOddHalf : kEvenHalf) + j];
      lo += kWindowPairs[t][j] * v;
      hi += kWindowPairs[t][16 + j] * v;
    }
    sums[j] = lo;
    sums[32 - j] = hi;  // sums[32] is no output
  }
  double middle = 0.0;
  for (int t = 15; t >= 1; t -= 2) middle += kWindowMiddle[t] * history[ring + 16 - t][kMiddle];
  sums[16] = middle;
  if (!out) return;
  for (int j = 0; j < 32; ++j) out[j * stride] = static_cast<SHORT>(ToPcm(scale * sums[j]));
}

// Outputs j and 32 - j take the same values of each vector: one load of
// two values serves four sums. Output 16 takes only the middle values of the
// odd ages.
void WindowSse2(double (*history)[kVectorSize], int ring, const double *x, double scale, SHORT *out, int stride) {
  KeepVector(x, history[ring]);
  KeepVector(x, history[ring + 16]);
  // Lane i of lo[k] is the sum of output 2k + i, lane i of hi[k] that of
  // output 32 - 2k - i.
  __m128d lo[8], hi[9];
  for (int jb = 0; jb < 16; jb += 8) {
    __m128d *l = lo + jb / 2, *h = hi + jb / 2;
    for (int k = 0; k < 4; ++k) l[k] = h[k] = _mm_setzero_pd();
    for (int t = 15; t >= 0; --t) {
      const double *vec = history[ring + 16 - t] + ((t & 1) ? kOddHalf : kEvenHalf) + jb;
      const double *win = kWindowPairs[t] + jb;
      for (int k = 0; k < 4; ++k) {
        __m128d v = _mm_load_pd(vec + 2 * k);
        l[k] = _mm_add_pd(l[k], _mm_mul_pd(_mm_load_pd(win + 2 * k), v));
        h[k] = _mm_add_pd(h[k], _mm_mul_pd(_mm_load_pd(win + 16 + 2 * k), v));
      }
    }
  }
  double middle = 0.0;
  for (int t = 15; t >= 1; t -= 2) middle += kWindowMiddle[t] * history[ring + 16 - t][kMiddle];
  hi[8] = _mm_set1_pd(middle);
  // Outputs 30 - 2k and 31 - 2k: lane 0 of hi[k + 1] and lane 1 of hi[k].
  __m128d sums[16];
  for (int k = 0; k < 8; ++k) {
    sums[k] = lo[k];
    sums[15 - k] = _mm_shuffle_pd(hi[k + 1], hi[k], 2);
  }
  if (!out) return;
  const __m128d factor = _mm_set1_pd(scale);
  const __m128d top = _mm_set1_pd(32767.0), bottom = _mm_set1_pd(-32768.0);
  // Clip, then round to the nearest integer (the default rounding); the
  // packing to 16 bits keeps the clipped values as they are.
  __m128i pcm[4];
  for (int k = 0; k < 16; k += 4) {
    __m128i v[4];
    for (int i = 0; i < 4; ++i)
      v[i] = _mm_cvtpd_epi32(_mm_min_pd(_mm_max_pd(_mm_mul_pd(sums[k + i], factor), bottom), top));
    pcm[k / 4] = _mm_packs_epi32(_mm_unpacklo_epi64(v[0], v[1]), _mm_unpacklo_epi64(v[2], v[3]));
  }
  WriteSamples(pcm, out, stride);
}

void WriteSamples(const __m128i pcm[4], SHORT *out, int stride) {
  if (stride == 1) {
    for (int k = 0; k < 4; ++k) _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8 * k), pcm[k]);
    return;
  }
  alignas(16) SHORT samples[32];
  for (int k = 0; k < 4; ++k) _mm_store_si128(reinterpret_cast<__m128i *>(samples + 8 * k), pcm[k]);
  for (int j = 0; j < 32; ++j) out[j * stride] = samples[j];
}

void ClearRows(double (*rows)[kLanes]) {
  const __m128d zero = _mm_setzero_pd();
#pragma GCC unroll 32
  for (int k = 0; k < 32; ++k) {
    _mm_store_pd(rows[k], zero);
    _mm_store_pd(rows[k] + 2, zero);
  }
}

}  // namespace synthesis

const double *SynthesisWindow() { return kWindow.values; }

SynthesisPathCount SynthesisPaths;

namespace synthesis {

namespace {

// Filled once, at start-up: the plain forms, the SSE2 forms over them, and
// the AVX2 file's forms over those.
struct Tables {
  Kernels plain, sse, avx2;
  Tables() {
    plain = Kernels{TransformPlain, WindowPlain, ClearRows, &SynthesisPaths.plain};
    sse = plain;
    sse.transform = TransformSse2;
    sse.window = WindowSse2;
    sse.steps = &SynthesisPaths.sse;
    avx2 = sse;
    UseAvx2(avx2);
    avx2.steps = &SynthesisPaths.avx2;
  }
};
const Tables kTables;

}  // namespace

const Kernels &KernelsFor(DWORD features, DWORD hasAvx2) {
  if (!(features & CPU_FEATURE_SSE)) return kTables.plain;
  return hasAvx2 ? kTables.avx2 : kTables.sse;
}

}  // namespace synthesis

void SynthesisMatrix(const double in[32], double out[64]) {
  // With X the 32-point transform, the vector is X[16..31], 0, -X[31..17],
  // -X[16..1] and -X[0..15].
  double x[32];
  synthesis::FastTransform<double, 32>::Run(in, x);
  for (int i = 0; i < 64; ++i) {
    int k = synthesis::UnfoldedIndex(i);
    out[i] = k < 0 ? 0.0 : i <= 16 ? x[k] : -x[k];
  }
}

CSynthesisFilter::CSynthesisFilter(int channel, double scale) : channel_(channel), scale_(scale) {
  std::memset(history_, 0, sizeof history_);
  std::memset(pending_, 0, sizeof pending_);
}

void CSynthesisFilter::Reset() {
  if (stored_) synthesis::ClearRows(pending_);
  done_ = stored_ = transformed_ = 0;
}

void CSynthesisFilter::ClearHistory() {
  Reset();
  std::memset(history_, 0, sizeof history_);
  ring_ = 15;
}

// Moves the steps still to run to the front of the block.
void CSynthesisFilter::MakeRoom() {
  for (int k = 0; k < 32; ++k)
    for (int s = 0; s < kSynthesisMaxSteps; ++s) pending_[k][s] = done_ + s < stored_ ? pending_[k][done_ + s] : 0.0;
  stored_ -= done_;
  done_ = transformed_ = 0;
}

void CSynthesisFilter::Synthesize(int steps) {
  const synthesis::Kernels &k = synthesis::KernelsFor(ovaudio::CpuFeatureFlags, ovaudio::CpuHasAvx2);
  k.steps->Hit(static_cast<uint64_t>(steps));
  for (int i = 0; i < steps; ++i) {
    ring_ = (ring_ + 1) & 15;
    const double *x = kSilentStep;
    if (done_ < stored_) {
      if (transformed_ <= done_) {
        k.transform(pending_, done_, stored_, transforms_);
        transformed_ = stored_;
      }
      x = transforms_[done_];
      if (++done_ == stored_) {
        // The block is done; its transforms stay until the next one.
        k.clearRows(pending_);
        done_ = stored_ = transformed_ = 0;
      }
    }
    k.window(history_, ring_, x, scale_, write_, stride_);
    if (write_) write_ += 32 * stride_;
  }
}
