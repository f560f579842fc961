// The polyphase synthesis filter: a fast 32-point cosine transform for the
// matrixing, the window over the last 16 vectors, rounding and clipping.
#include "synthesis_filter.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "audio_cpu.h"

namespace {

// The window in units of 2^-16. Coefficient i and coefficient 512 - i are
// equal when i is a multiple of 64 and opposite otherwise.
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

struct WindowTable {
  double values[512];
  WindowTable() {
    for (int i = 0; i < 512; ++i) values[i] = kWindowUnits[i] / 65536.0;
  }
};
const WindowTable kWindow;

// The factors 1 / (2 cos((2k + 1) pi / 2n)) of the odd half of an n-point
// transform, for n = 2, 4, 8, 16, 32: table n holds n / 2 values at offset
// n / 2 - 1.
struct DctFactors {
  double values[31];
  DctFactors() {
    for (int n = 2; n <= 32; n *= 2)
      for (int k = 0; k < n / 2; ++k)
        values[n / 2 - 1 + k] = 0.5 / std::cos((2 * k + 1) * M_PI / (2.0 * n));
  }
};
const DctFactors kDctFactors;

// out[m] = sum over k of in[k] * cos(pi * m * (2k + 1) / 2N): the even
// outputs are the half-size transform of the folded sums, the odd outputs
// neighbouring pairs of the half-size transform of the scaled differences.
template <int N>
void Dct(const double *in, double *out) {
  constexpr int H = N / 2;
  const double *factor = kDctFactors.values + H - 1;
  double sums[H], diffs[H], even[H], odd[H];
  for (int k = 0; k < H; ++k) {
    sums[k] = in[k] + in[N - 1 - k];
    diffs[k] = (in[k] - in[N - 1 - k]) * factor[k];
  }
  Dct<H>(sums, even);
  Dct<H>(diffs, odd);
  for (int r = 0; r < H - 1; ++r) {
    out[2 * r] = even[r];
    out[2 * r + 1] = odd[r] + odd[r + 1];
  }
  out[N - 2] = even[H - 1];
  out[N - 1] = odd[H - 1];
}

template <>
void Dct<1>(const double *in, double *out) {
  out[0] = in[0];
}

inline SHORT ToPcm(double value) {
  if (value >= 32767.0) return 32767;
  if (value <= -32768.0) return -32768;
  return static_cast<SHORT>(std::lrint(value));
}

}  // namespace

const double *SynthesisWindow() { return kWindow.values; }

SynthesisPathCount SynthesisPaths;

void SynthesisMatrix(const double in[32], double out[64]) {
  // With X the 32-point transform, the vector is X[16..31], 0, -X[31..17],
  // -X[16..1] and -X[0..15].
  double x[32];
  Dct<32>(in, x);
  for (int i = 0; i < 16; ++i) out[i] = x[16 + i];
  out[16] = 0.0;
  for (int i = 17; i < 48; ++i) out[i] = -x[48 - i];
  for (int i = 48; i < 64; ++i) out[i] = -x[i - 48];
}

CSynthesisFilter::CSynthesisFilter(int channel, double scale) : channel_(channel), scale_(scale) {
  std::memset(history_, 0, sizeof history_);
  std::memset(samples_, 0, sizeof samples_);
}

void CSynthesisFilter::Reset() {
  if (count_) std::memset(samples_, 0, sizeof samples_);
  count_ = 0;
}

void CSynthesisFilter::Synthesize() {
  ring_ = (ring_ + 1) & 15;
  double *v = history_[ring_];
  if (count_) {
    SynthesisMatrix(samples_, v);
    Reset();
  } else {
    std::memset(v, 0, sizeof history_[0]);
  }

  if (ovaudio::CpuFeatureFlags & ovaudio::kCpuSse) {
    ++SynthesisPaths.sse;
    WindowSse();
  } else {
    ++SynthesisPaths.plain;
    WindowPlain();
  }
}

// Output sample j sums, over the last 16 vectors, the window's coefficient
// 32t + j times value j of the vector t steps old (its second half when t
// is odd). Both forms add the products in the same order, so they agree to
// the bit.
void CSynthesisFilter::WindowPlain() {
  double acc[32];
  for (int jb = 0; jb < 32; jb += 8) {
    double a[8] = {};
    for (int t = 15; t >= 0; --t) {
      const double *vec = history_[(ring_ - t) & 15] + (t & 1) * 32 + jb;
      const double *win = kWindow.values + 32 * t + jb;
      for (int k = 0; k < 8; ++k) a[k] += win[k] * vec[k];
    }
    for (int k = 0; k < 8; ++k) acc[jb + k] = a[k];
  }
  if (!write_) return;
  SHORT *out = write_;
  for (int j = 0; j < 32; ++j, out += stride_) *out = ToPcm(scale_ * acc[j]);
  write_ = out;
}

void CSynthesisFilter::WindowSse() {
  const __m128d scale = _mm_set1_pd(scale_);
  const __m128d hi = _mm_set1_pd(32767.0), lo = _mm_set1_pd(-32768.0);
  alignas(16) int pcm[32];
  // Two halves of 16 samples, eight running sums each.
  for (int jb = 0; jb < 32; jb += 16) {
    __m128d a[8];
    for (__m128d &x : a) x = _mm_setzero_pd();
    for (int t = 15; t >= 0; --t) {
      const double *vec = history_[(ring_ - t) & 15] + (t & 1) * 32 + jb;
      const double *win = kWindow.values + 32 * t + jb;
      for (int k = 0; k < 8; ++k)
        a[k] = _mm_add_pd(a[k], _mm_mul_pd(_mm_loadu_pd(win + 2 * k), _mm_loadu_pd(vec + 2 * k)));
    }
    // Clip, then round to the nearest integer (the default rounding).
    for (int k = 0; k < 8; ++k) {
      __m128d x = _mm_min_pd(_mm_max_pd(_mm_mul_pd(a[k], scale), lo), hi);
      _mm_storel_epi64(reinterpret_cast<__m128i *>(pcm + jb + 2 * k), _mm_cvtpd_epi32(x));
    }
  }
  if (!write_) return;
  SHORT *out = write_;
  for (int j = 0; j < 32; ++j, out += stride_) *out = static_cast<SHORT>(pcm[j]);
  write_ = out;
}
