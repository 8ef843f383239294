#include "transcribe_worker/whisper/matmul.h"

#include <cblas.h>
#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace stepquill::transcription {

namespace {

// Widened a slice of rows at a time: big enough for OpenBLAS to run at speed, small enough
// to stay in cache and add little memory.
constexpr int64_t SLICE_ROWS = 256;

// Eight halves at a time with the processor's own conversion where it has one (F16C, on
// every x86-64 processor of the last decade); the same values as half_to_float.
__attribute__((target("f16c,avx"))) void widen_f16c(const uint16_t* from, int64_t count, float* to) {
  int64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i halves = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    _mm256_storeu_ps(to + i, _mm256_cvtph_ps(halves));
  }
  for (; i < count; ++i) to[i] = half_to_float(from[i]);
}

}  // namespace

void widen_halves(const uint16_t* from, int64_t count, float* to) {
  static const bool has_f16c = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    // "avx" also asks whether the system saves the wide registers; F16C is a cpuid bit.
    return __builtin_cpu_supports("avx") && __get_cpuid(1, &a, &b, &c, &d) && (c & bit_F16C) != 0;
  }();
  if (has_f16c) {
    widen_f16c(from, count, to);
    return;
  }
  for (int64_t i = 0; i < count; ++i) to[i] = half_to_float(from[i]);
}

float half_to_float(uint16_t h) {
  const uint32_t sign = uint32_t(h & 0x8000) << 16;
  const uint32_t exponent = (h >> 10) & 0x1f, mantissa = h & 0x3ff;
  uint32_t bits;
  if (exponent == 0) {
    if (mantissa == 0) {
      bits = sign;
    } else {  // subnormal: normalise
      int shift = 0;
      uint32_t m = mantissa;
      while (!(m & 0x400)) {
        m <<= 1;
        ++shift;
      }
      bits = sign | uint32_t(127 - 15 - shift + 1) << 23 | (m & 0x3ff) << 13;
    }
  } else if (exponent == 0x1f) {
    bits = sign | 0x7f800000u | mantissa << 13;
  } else {
    bits = sign | (exponent + 127 - 15) << 23 | mantissa << 13;
  }
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

uint16_t float_to_half(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  const uint16_t sign = uint16_t((bits >> 16) & 0x8000);
  const uint32_t magnitude = bits & 0x7fffffff;
  if (magnitude >= 0x7f800000) return uint16_t(sign | 0x7c00 | (magnitude > 0x7f800000 ? 0x200 : 0));  // inf, nan
  if (magnitude >= 0x477ff000) return uint16_t(sign | 0x7c00);  // beyond 65504 after rounding
  if (magnitude < 0x38800000) {  // subnormal or zero in half
    const float scaled = std::fabs(value) * 16777216.0f;  // 2^24: one unit of the smallest subnormal
    return uint16_t(sign | uint16_t(std::nearbyint(scaled)));
  }
  const uint32_t rounded = magnitude + 0xfff + ((magnitude >> 13) & 1);  // to nearest, ties to even
  return uint16_t(sign | ((rounded - 0x38000000) >> 13));
}

void multiply_by_transposed(const float* x, int64_t rows, int64_t inner, const float* w, int64_t out, float* y) {
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(rows), int(out), int(inner), 1.0f, x, int(inner), w,
              int(inner), 0.0f, y, int(out));
}

void multiply_by_transposed(const float* x, int64_t rows, int64_t inner, const uint16_t* w_half, int64_t out,
                            float* y) {
  std::vector<float> slice(size_t(std::min(out, SLICE_ROWS) * inner));
  std::vector<float> part(size_t(rows * std::min(out, SLICE_ROWS)));
  for (int64_t first = 0; first < out; first += SLICE_ROWS) {
    const int64_t count = std::min(SLICE_ROWS, out - first);
    const uint16_t* from = w_half + first * inner;
    widen_halves(from, count * inner, slice.data());
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(rows), int(count), int(inner), 1.0f, x, int(inner),
                slice.data(), int(inner), 0.0f, part.data(), int(count));
    for (int64_t r = 0; r < rows; ++r) {
      std::copy(part.begin() + r * count, part.begin() + (r + 1) * count, y + r * out + first);
    }
  }
}

void set_matmul_threads(int threads) { openblas_set_num_threads(std::max(1, threads)); }

}  // namespace stepquill::transcription
