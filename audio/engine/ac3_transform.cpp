// The AC-3 inverse transforms: the 512-sample block through a 128-point
// complex inverse FFT, the two 256-sample blocks through two 64-point ones,
// both windowed with the Kaiser-Bessel derived window of the format.
#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>

#include "ac3_internal.h"

namespace ac3 {

namespace {

struct Tables {
  float xcos1[128], xsin1[128];
  float xcos2[64], xsin2[64];
  // Roots of unity e^(+2 pi i j / m) of the stage of size m, at offset m / 2 - 1.
  float rootRe[128], rootIm[128];
  BYTE rev128[128], rev64[64];
  float window[256];
};
Tables t;
bool built = false;

int Reverse(int v, int bits) {
  int r = 0;
  for (int i = 0; i < bits; ++i) r |= ((v >> i) & 1) << (bits - 1 - i);
  return r;
}

// Modified Bessel function of the first kind, order 0.
double BesselI0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 50; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

// In-place inverse FFT of n = 2^bits points on bit-reversed input.
void FftPlain(float *re, float *im, int n) {
  for (int m = 2; m <= n; m <<= 1) {
    const int half = m >> 1;
    const float *wr = t.rootRe + half - 1;
    const float *wi = t.rootIm + half - 1;
    for (int k = 0; k < n; k += m) {
      for (int j = 0; j < half; ++j) {
        float ur = re[k + j], ui = im[k + j];
        float xr = re[k + j + half], xi = im[k + j + half];
        float vr = xr * wr[j] - xi * wi[j];
        float vi = xr * wi[j] + xi * wr[j];
        re[k + j] = ur + vr;
        im[k + j] = ui + vi;
        re[k + j + half] = ur - vr;
        im[k + j + half] = ui - vi;
      }
    }
  }
}

// The same with the first two stages as one four-point pass and the
// stages of four or more butterflies in SSE.
void FftSse(float *re, float *im, int n) {
  for (int k = 0; k < n; k += 4) {
    float x0r = re[k] + re[k + 1], x0i = im[k] + im[k + 1];
    float x1r = re[k] - re[k + 1], x1i = im[k] - im[k + 1];
    float x2r = re[k + 2] + re[k + 3], x2i = im[k + 2] + im[k + 3];
    float x3r = re[k + 2] - re[k + 3], x3i = im[k + 2] - im[k + 3];
    re[k] = x0r + x2r, im[k] = x0i + x2i;
    re[k + 2] = x0r - x2r, im[k + 2] = x0i - x2i;
    // The quarter turn: x3 times i.
    re[k + 1] = x1r - x3i, im[k + 1] = x1i + x3r;
    re[k + 3] = x1r + x3i, im[k + 3] = x1i - x3r;
  }
  for (int m = 8; m <= n; m <<= 1) {
    const int half = m >> 1;
    const float *wr = t.rootRe + half - 1;
    const float *wi = t.rootIm + half - 1;
    for (int k = 0; k < n; k += m) {
      for (int j = 0; j < half; j += 4) {
        __m128 cr = _mm_loadu_ps(wr + j), ci = _mm_loadu_ps(wi + j);
        __m128 ur = _mm_loadu_ps(re + k + j), ui = _mm_loadu_ps(im + k + j);
        __m128 xr = _mm_loadu_ps(re + k + j + half), xi = _mm_loadu_ps(im + k + j + half);
        __m128 vr = _mm_sub_ps(_mm_mul_ps(xr, cr), _mm_mul_ps(xi, ci));
        __m128 vi = _mm_add_ps(_mm_mul_ps(xr, ci), _mm_mul_ps(xi, cr));
        _mm_storeu_ps(re + k + j, _mm_add_ps(ur, vr));
        _mm_storeu_ps(im + k + j, _mm_add_ps(ui, vi));
        _mm_storeu_ps(re + k + j + half, _mm_sub_ps(ur, vr));
        _mm_storeu_ps(im + k + j + half, _mm_sub_ps(ui, vi));
      }
    }
  }
}

typedef void (*FftFn)(float *, float *, int);

void LongTransform(const float *X, float *x, FftFn fft) {
  alignas(16) float zr[128], zi[128];
  for (int k = 0; k < 128; ++k) {
    float xa = X[255 - 2 * k], xb = X[2 * k];
    float c = t.xcos1[k], s = t.xsin1[k];
    int p = t.rev128[k];
    zr[p] = xa * c - xb * s;
    zi[p] = xb * c + xa * s;
  }
  fft(zr, zi, 128);
  alignas(16) float yr[128], yi[128];
  for (int n = 0; n < 128; ++n) {
    float c = t.xcos1[n], s = t.xsin1[n];
    yr[n] = zr[n] * c - zi[n] * s;
    yi[n] = zi[n] * c + zr[n] * s;
  }
  const float *w = t.window;
  for (int n = 0; n < 64; ++n) {
    x[2 * n] = -yi[64 + n] * w[2 * n];
    x[2 * n + 1] = yr[63 - n] * w[2 * n + 1];
    x[128 + 2 * n] = -yr[n] * w[128 + 2 * n];
    x[128 + 2 * n + 1] = yi[127 - n] * w[128 + 2 * n + 1];
    x[256 + 2 * n] = -yr[64 + n] * w[255 - 2 * n];
    x[256 + 2 * n + 1] = yi[63 - n] * w[254 - 2 * n];
    x[384 + 2 * n] = yi[n] * w[127 - 2 * n];
    x[384 + 2 * n + 1] = -yr[127 - n] * w[126 - 2 * n];
  }
}

void ShortTransform(const float *X, float *x, FftFn fft) {
  alignas(16) float z1r[64], z1i[64], z2r[64], z2i[64];
  for (int k = 0; k < 64; ++k) {
    float c = t.xcos2[k], s = t.xsin2[k];
    int p = t.rev64[k];
    float a1 = X[254 - 4 * k], b1 = X[4 * k];
    float a2 = X[255 - 4 * k], b2 = X[4 * k + 1];
    z1r[p] = a1 * c - b1 * s;
    z1i[p] = b1 * c + a1 * s;
    z2r[p] = a2 * c - b2 * s;
    z2i[p] = b2 * c + a2 * s;
  }
  fft(z1r, z1i, 64);
  fft(z2r, z2i, 64);
  alignas(16) float y1r[64], y1i[64], y2r[64], y2i[64];
  for (int n = 0; n < 64; ++n) {
    float c = t.xcos2[n], s = t.xsin2[n];
    y1r[n] = z1r[n] * c - z1i[n] * s;
    y1i[n] = z1i[n] * c + z1r[n] * s;
    y2r[n] = z2r[n] * c - z2i[n] * s;
    y2i[n] = z2i[n] * c + z2r[n] * s;
  }
  const float *w = t.window;
  for (int n = 0; n < 64; ++n) {
    x[2 * n] = -y1i[n] * w[2 * n];
    x[2 * n + 1] = y1r[63 - n] * w[2 * n + 1];
    x[128 + 2 * n] = -y1r[n] * w[128 + 2 * n];
    x[128 + 2 * n + 1] = y1i[63 - n] * w[128 + 2 * n + 1];
    x[256 + 2 * n] = -y2r[n] * w[255 - 2 * n];
    x[256 + 2 * n + 1] = y2i[63 - n] * w[254 - 2 * n];
    x[384 + 2 * n] = y2i[n] * w[127 - 2 * n];
    x[384 + 2 * n + 1] = -y2r[63 - n] * w[126 - 2 * n];
  }
}

}  // namespace

void BuildTransformTables() {
  const double pi = 3.14159265358979323846;
  for (int k = 0; k < 128; ++k) {
    double a = 2 * pi * (8 * k + 1) / 4096.0;
    t.xcos1[k] = static_cast<float>(-std::cos(a));
    t.xsin1[k] = static_cast<float>(-std::sin(a));
    t.rev128[k] = static_cast<BYTE>(Reverse(k, 7));
  }
  for (int k = 0; k < 64; ++k) {
    double a = 2 * pi * (8 * k + 1) / 2048.0;
    t.xcos2[k] = static_cast<float>(-std::cos(a));
    t.xsin2[k] = static_cast<float>(-std::sin(a));
    t.rev64[k] = static_cast<BYTE>(Reverse(k, 6));
  }
  for (int m = 2; m <= 128; m <<= 1) {
    for (int j = 0; j < m / 2; ++j) {
      double a = 2 * pi * j / m;
      float re = static_cast<float>(std::cos(a)), im = static_cast<float>(std::sin(a));
      if (4 * j == m) re = 0.0f, im = 1.0f;  // a quarter turn, exactly
      t.rootRe[m / 2 - 1 + j] = re;
      t.rootIm[m / 2 - 1 + j] = im;
    }
  }
  // Kaiser-Bessel derived window, alpha 5, 512 samples (the first half kept).
  double kernel[257], total = 0;
  for (int j = 0; j <= 256; ++j) {
    double r = j / 128.0 - 1.0;
    kernel[j] = BesselI0(pi * 5.0 * std::sqrt(std::max(0.0, 1.0 - r * r)));
    total += kernel[j];
  }
  double run = 0;
  for (int n = 0; n < 256; ++n) {
    run += kernel[n];
    t.window[n] = static_cast<float>(std::sqrt(run / total));
  }
  built = true;
}

const float *Window() { return t.window; }

void ImdctPlain(const float *coef, float *out, int shortBlocks) {
  g_paths.plainTransform.Hit();
  if (!built) BuildTransformTables();
  if (shortBlocks)
    ShortTransform(coef, out, FftPlain);
  else
    LongTransform(coef, out, FftPlain);
}

void ImdctSse(const float *coef, float *out, int shortBlocks) {
  g_paths.sseTransform.Hit();
  if (!built) BuildTransformTables();
  if (shortBlocks)
    ShortTransform(coef, out, FftSse);
  else
    LongTransform(coef, out, FftSse);
}

// The path counters live here, behind the frame state, rather than beside
// it in ac3_parse.cpp: placed among the state's globals they moved its
// arrays against the other buffers, and the decode measured some per cent
// slower.
PathCount g_paths;

}  // namespace ac3
