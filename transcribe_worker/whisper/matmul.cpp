#include "transcribe_worker/whisper/matmul.h"

#include <cblas.h>
#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "transcribe_worker/whisper/parallel.h"

namespace stepquill::transcription {

namespace {

// Widened a slice of rows at a time: big enough for OpenBLAS to run at speed, small enough
// to stay in cache and add little memory.
constexpr int64_t SLICE_ROWS = 128;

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

bool has_f16c() {
  static const bool yes = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    // "avx" also asks whether the system saves the wide registers; F16C is a cpuid bit.
    return __builtin_cpu_supports("avx") && __get_cpuid(1, &a, &b, &c, &d) && (c & bit_F16C) != 0;
  }();
  return yes;
}

}  // namespace

void widen_halves(const uint16_t* from, int64_t count, float* to) {
  if (has_f16c()) {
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

namespace {

// One block of 32 quantised values, as ggml lays them out: an f16 scale (and for the _1
// kinds an f16 minimum), the high bits of the 5-bit kinds, then the low bits or bytes.
constexpr int64_t QUANT_BLOCK = 32;

float half_at(const uint8_t* p) {
  uint16_t h;
  std::memcpy(&h, p, 2);
  return half_to_float(h);
}

void dequantize_block(TensorType type, const uint8_t* b, float* to) {
  switch (type) {
    case TensorType::Q4_0: {
      const float d = half_at(b);
      for (int j = 0; j < 16; ++j) {
        to[j] = float((b[2 + j] & 0x0f) - 8) * d;
        to[j + 16] = float((b[2 + j] >> 4) - 8) * d;
      }
      return;
    }
    case TensorType::Q4_1: {
      const float d = half_at(b), m = half_at(b + 2);
      for (int j = 0; j < 16; ++j) {
        to[j] = float(b[4 + j] & 0x0f) * d + m;
        to[j + 16] = float(b[4 + j] >> 4) * d + m;
      }
      return;
    }
    case TensorType::Q5_0:
    case TensorType::Q5_1: {
      const bool has_min = type == TensorType::Q5_1;
      const float d = half_at(b), m = has_min ? half_at(b + 2) : 0.0f;
      uint32_t high;
      std::memcpy(&high, b + (has_min ? 4 : 2), 4);
      const uint8_t* low = b + (has_min ? 8 : 6);
      const int offset = has_min ? 0 : 16;
      for (int j = 0; j < 16; ++j) {
        const int x0 = int((low[j] & 0x0f) | (((high >> j) << 4) & 0x10)) - offset;
        const int x1 = int((low[j] >> 4) | ((high >> (j + 12)) & 0x10)) - offset;
        to[j] = float(x0) * d + m;
        to[j + 16] = float(x1) * d + m;
      }
      return;
    }
    case TensorType::Q8_0: {
      const float d = half_at(b);
      for (int j = 0; j < 32; ++j) to[j] = float(int8_t(b[2 + j])) * d;
      return;
    }
    case TensorType::F32:
    case TensorType::F16: break;
  }
}

int64_t row_bytes(const WeightMatrix& w) { return tensor_bytes(w.type, w.inner, "weights"); }

// The eight lanes' sum, always in the same order.
__attribute__((target("avx"), always_inline)) inline float sum_of_lanes(__m256 v) {
  const __m128 h = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  float lanes[4];
  _mm_storeu_ps(lanes, h);
  return (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]);
}

__attribute__((target("avx2,fma"))) float dot_fma(const float* a, const float* b, int64_t n) {
  __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
    s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), s1);
  }
  float sum = sum_of_lanes(_mm256_add_ps(s0, s1));
  for (; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

// y[r * out + o] for r < ROWS and the W weight rows o from `first` = x_r . w_o, over
// `inner` values (x rows x_stride apart, weight rows w_stride apart): each weight is read
// once and used for every row, f16 weights widened in registers. W rows at once keep
// ROWS * W independent sums going while the loads stay fewer than the products.
template <int ROWS, int W, bool HALF>
__attribute__((target("avx2,fma,f16c"))) void rows_times_weight_rows(const float* x, int64_t x_stride, int64_t inner,
                                                                     const uint8_t* w, int64_t w_stride, int64_t first,
                                                                     float* y, int64_t out) {
  const int64_t row_bytes = w_stride * (HALF ? 2 : 4);
  __m256 acc[ROWS][W];
  for (int r = 0; r < ROWS; ++r) {
    for (int k = 0; k < W; ++k) acc[r][k] = _mm256_setzero_ps();
  }
  int64_t i = 0;
  for (; i + 8 <= inner; i += 8) {
    __m256 weights[W];
#pragma GCC unroll 8
    for (int k = 0; k < W; ++k) {
      const uint8_t* row = w + (first + k) * row_bytes;
      if (i % 32 == 0) _mm_prefetch(reinterpret_cast<const char*>(row + W * row_bytes) + i * (HALF ? 2 : 4), _MM_HINT_T0);
      weights[k] = HALF ? _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(
                              reinterpret_cast<const uint16_t*>(row) + i)))
                        : _mm256_loadu_ps(reinterpret_cast<const float*>(row) + i);
    }
#pragma GCC unroll 8
    for (int r = 0; r < ROWS; ++r) {
      const __m256 xv = _mm256_loadu_ps(x + r * x_stride + i);
#pragma GCC unroll 8
      for (int k = 0; k < W; ++k) acc[r][k] = _mm256_fmadd_ps(xv, weights[k], acc[r][k]);
    }
  }
  for (int r = 0; r < ROWS; ++r) {
    for (int k = 0; k < W; ++k) {
      float sum = sum_of_lanes(acc[r][k]);
      const uint8_t* row = w + (first + k) * row_bytes;
      for (int64_t t = i; t < inner; ++t) {
        const float wt = HALF ? half_to_float(reinterpret_cast<const uint16_t*>(row)[t])
                              : reinterpret_cast<const float*>(row)[t];
        sum += x[r * x_stride + t] * wt;
      }
      y[r * out + first + k] = sum;
    }
  }
}

// Weights [i, i + 8) of a row, as floats.
template <bool HALF>
__attribute__((target("avx2,f16c"), always_inline)) inline __m256 eight_weights(const uint8_t* row, int64_t i) {
  if constexpr (HALF) {
    const auto* halves = reinterpret_cast<const uint16_t*>(row) + i;
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(halves)));
  } else {
    return _mm256_loadu_ps(reinterpret_cast<const float*>(row) + i);
  }
}

// The same for one or two rows of x (the decoder's single token, two beams), one weight row
// at a time: a single stream through memory that the processor's prefetcher follows at full
// speed, where several rows read side by side (as above) reach less than half of it. U
// blocks of eight a step keep enough independent sums going.
template <int ROWS, int U, bool HALF>
__attribute__((target("avx2,fma,f16c"))) void rows_times_weight_row(const float* x, int64_t x_stride, int64_t inner,
                                                                    const uint8_t* w, int64_t w_stride, int64_t o,
                                                                    float* y, int64_t out) {
  const uint8_t* row = w + o * w_stride * (HALF ? 2 : 4);
  __m256 acc[ROWS][U];
  for (int r = 0; r < ROWS; ++r) {
    for (int u = 0; u < U; ++u) acc[r][u] = _mm256_setzero_ps();
  }
  int64_t i = 0;
  for (; i + 8 * U <= inner; i += 8 * U) {
#pragma GCC unroll 8
    for (int u = 0; u < U; ++u) {
      const __m256 wt = eight_weights<HALF>(row, i + 8 * u);
#pragma GCC unroll 8
      for (int r = 0; r < ROWS; ++r) {
        acc[r][u] = _mm256_fmadd_ps(_mm256_loadu_ps(x + r * x_stride + i + 8 * u), wt, acc[r][u]);
      }
    }
  }
  for (; i + 8 <= inner; i += 8) {
    const __m256 wt = eight_weights<HALF>(row, i);
    for (int r = 0; r < ROWS; ++r) acc[r][0] = _mm256_fmadd_ps(_mm256_loadu_ps(x + r * x_stride + i), wt, acc[r][0]);
  }
  for (int r = 0; r < ROWS; ++r) {
    __m256 s = acc[r][0];
    for (int u = 1; u < U; ++u) s = _mm256_add_ps(s, acc[r][u]);
    float sum = sum_of_lanes(s);
    for (int64_t t = i; t < inner; ++t) {
      const float wt = HALF ? half_to_float(reinterpret_cast<const uint16_t*>(row)[t])
                            : reinterpret_cast<const float*>(row)[t];
      sum += x[r * x_stride + t] * wt;
    }
    y[r * out + o] = sum;
  }
}

// How many weight rows a pass takes for ROWS rows of x: as many as sixteen vector
// registers hold with the sums.
template <int ROWS>
constexpr int weight_rows_per_pass() {
  return ROWS == 1 ? 8 : ROWS == 2 ? 4 : ROWS == 3 ? 3 : ROWS <= 6 ? 2 : 1;
}

struct Strides {
  int64_t x, w;  // between rows, in elements
};

template <int ROWS, bool HALF>
void rows_times_rows_of(const float* x, int64_t inner, const uint8_t* w, Strides strides, int64_t first, int64_t last,
                        float* y, int64_t out) {
  if constexpr (ROWS <= 2) {
    for (int64_t o = first; o < last; ++o) {
      rows_times_weight_row<ROWS, 4 / ROWS, HALF>(x, strides.x, inner, w, strides.w, o, y, out);
    }
    return;
  }
  constexpr int W = weight_rows_per_pass<ROWS>();
  int64_t o = first;
  for (; o + W <= last; o += W) rows_times_weight_rows<ROWS, W, HALF>(x, strides.x, inner, w, strides.w, o, y, out);
  for (; o < last; ++o) rows_times_weight_rows<ROWS, 1, HALF>(x, strides.x, inner, w, strides.w, o, y, out);
}

// Up to eight rows of x against weight rows [first, last).
template <bool HALF>
void rows_times_rows(const float* x, int64_t rows, int64_t inner, const uint8_t* w, Strides strides, int64_t first,
                     int64_t last, float* y, int64_t out) {
  switch (rows) {
    case 1: rows_times_rows_of<1, HALF>(x, inner, w, strides, first, last, y, out); break;
    case 2: rows_times_rows_of<2, HALF>(x, inner, w, strides, first, last, y, out); break;
    case 3: rows_times_rows_of<3, HALF>(x, inner, w, strides, first, last, y, out); break;
    case 4: rows_times_rows_of<4, HALF>(x, inner, w, strides, first, last, y, out); break;
    case 5: rows_times_rows_of<5, HALF>(x, inner, w, strides, first, last, y, out); break;
    case 6: rows_times_rows_of<6, HALF>(x, inner, w, strides, first, last, y, out); break;
    case 7: rows_times_rows_of<7, HALF>(x, inner, w, strides, first, last, y, out); break;
    default: rows_times_rows_of<8, HALF>(x, inner, w, strides, first, last, y, out); break;
  }
}

// Eight at a time; gives how many it did.
__attribute__((target("f16c,avx"))) int64_t narrow_f16c(const float* from, int64_t count, uint16_t* to) {
  int64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm256_cvtps_ph(_mm256_loadu_ps(from + i), _MM_FROUND_TO_NEAREST_INT));
  }
  return i;
}

// out_r += sum over j of p[r][j] * v_j, the f16 rows v_j `v_stride` apart, `d` wide.
__attribute__((target("avx2,fma,f16c"))) void weighted_halves_fma(const float* p, int64_t nk, const uint16_t* v,
                                                                  int64_t v_stride, int64_t d, float* out) {
  int64_t c = 0;
  for (; c + 64 <= d; c += 64) {  // eight vectors of sums: a whole head of 64 at once
    __m256 acc[8];
    for (int k = 0; k < 8; ++k) acc[k] = _mm256_loadu_ps(out + c + 8 * k);
    for (int64_t j = 0; j < nk; ++j) {
      const __m256 pj = _mm256_set1_ps(p[j]);
      const uint16_t* row = v + j * v_stride + c;
#pragma GCC unroll 8
      for (int k = 0; k < 8; ++k) {
        acc[k] = _mm256_fmadd_ps(pj, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 8 * k))),
                                 acc[k]);
      }
    }
    for (int k = 0; k < 8; ++k) _mm256_storeu_ps(out + c + 8 * k, acc[k]);
  }
  for (int64_t j = 0; j < nk && c < d; ++j) {
    for (int64_t t = c; t < d; ++t) out[t] += p[j] * half_to_float(v[j * v_stride + t]);
  }
}

bool has_fma() {
  static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && has_f16c();
  return yes;
}

// The sum of a[i] * b[i].
float dot(const float* a, const float* b, int64_t n) {
  if (has_fma()) return dot_fma(a, b, n);
  float sum = 0;
  for (int64_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

// scores[j] = scale * q . k_j for one query row, eight keys at a time: their sums are
// folded into one vector at the end, where one key at a time would spend as long adding up
// its lanes as multiplying (a head is only 64 values). Gives how many keys it did.
__attribute__((target("avx2,fma,f16c"))) int64_t one_row_against_halves(const float* q, const uint16_t* k, int64_t nk,
                                                                       int64_t k_stride, int64_t d, float scale,
                                                                       float* scores) {
  if (d % 8 != 0) return 0;
  int64_t j = 0;
  for (; j + 8 <= nk; j += 8) {
    __m256 acc[8];
    for (int r = 0; r < 8; ++r) acc[r] = _mm256_setzero_ps();
    for (int64_t c = 0; c < d; c += 8) {
      const __m256 qv = _mm256_loadu_ps(q + c);
#pragma GCC unroll 8
      for (int r = 0; r < 8; ++r) {
        const auto* key = reinterpret_cast<const __m128i*>(k + (j + r) * k_stride + c);
        acc[r] = _mm256_fmadd_ps(qv, _mm256_cvtph_ps(_mm_loadu_si128(key)), acc[r]);
      }
    }
    // Pairwise sums down to one lane per key: [k0 k1 k2 k3 | k0 k1 k2 k3] halves, then
    // the two 128-bit halves added.
    const __m256 s01 = _mm256_hadd_ps(acc[0], acc[1]), s23 = _mm256_hadd_ps(acc[2], acc[3]);
    const __m256 s45 = _mm256_hadd_ps(acc[4], acc[5]), s67 = _mm256_hadd_ps(acc[6], acc[7]);
    const __m256 s0123 = _mm256_hadd_ps(s01, s23), s4567 = _mm256_hadd_ps(s45, s67);
    const __m256 sums = _mm256_add_ps(_mm256_permute2f128_ps(s0123, s4567, 0x20),
                                      _mm256_permute2f128_ps(s0123, s4567, 0x31));
    _mm256_storeu_ps(scores + j, _mm256_mul_ps(sums, _mm256_set1_ps(scale)));
  }
  return j;
}

// e^x for x <= 0 to within two units in the last place (Cephes' polynomial after
// taking out the power of two); below -87 (where e^x is no longer a normal float) and for
// -infinity it gives 0.
__attribute__((target("avx2,fma"), always_inline)) inline __m256 exp_of_non_positive(__m256 given) {
  const __m256 x = _mm256_max_ps(given, _mm256_set1_ps(-87.0f));
  const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                                   _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
  r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
  __m256 p = _mm256_set1_ps(1.9875691500e-4f);
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.3981999507e-3f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334519073e-3f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665795894e-2f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666665459e-1f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.0000001201e-1f));
  p = _mm256_fmadd_ps(p, _mm256_mul_ps(r, r), _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
  const __m256i power = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
  const __m256 representable = _mm256_cmp_ps(given, _mm256_set1_ps(-87.0f), _CMP_GE_OQ);
  return _mm256_and_ps(_mm256_mul_ps(p, _mm256_castsi256_ps(power)), representable);
}

// The sum of e^(x[j] - shift) for x[j] <= shift, eight at a time, in double.
__attribute__((target("avx2,fma"))) double sum_of_exponentials_fma(const float* x, int64_t n, float shift) {
  const __m256 by = _mm256_set1_ps(shift);
  __m256d low = _mm256_setzero_pd(), high = _mm256_setzero_pd();
  int64_t j = 0;
  for (; j + 8 <= n; j += 8) {
    const __m256 e = exp_of_non_positive(_mm256_sub_ps(_mm256_loadu_ps(x + j), by));
    low = _mm256_add_pd(low, _mm256_cvtps_pd(_mm256_castps256_ps128(e)));
    high = _mm256_add_pd(high, _mm256_cvtps_pd(_mm256_extractf128_ps(e, 1)));
  }
  double lanes[4];
  _mm256_storeu_pd(lanes, _mm256_add_pd(low, high));
  double sum = (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]);
  for (; j < n; ++j) sum += std::isfinite(x[j]) ? std::exp(double(x[j]) - shift) : 0.0;
  return sum;
}

// A row made a distribution, eight values at a time; the last n % 8 each on their own.
__attribute__((target("avx2,fma"))) void softmax_fma(float* row, int64_t n) {
  __m256 most = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
  int64_t j = 0;
  for (; j + 8 <= n; j += 8) most = _mm256_max_ps(most, _mm256_loadu_ps(row + j));
  float lanes[8];
  _mm256_storeu_ps(lanes, most);
  float peak = *std::max_element(lanes, lanes + 8);
  for (; j < n; ++j) peak = std::max(peak, row[j]);
  __m256 total = _mm256_setzero_ps();
  const __m256 shift = _mm256_set1_ps(peak);
  for (j = 0; j + 8 <= n; j += 8) {
    const __m256 e = exp_of_non_positive(_mm256_sub_ps(_mm256_loadu_ps(row + j), shift));
    _mm256_storeu_ps(row + j, e);
    total = _mm256_add_ps(total, e);
  }
  float sum = sum_of_lanes(total);
  for (; j < n; ++j) sum += (row[j] = std::exp(row[j] - peak));
  const __m256 inv = _mm256_set1_ps(1.0f / sum);
  for (j = 0; j + 8 <= n; j += 8) _mm256_storeu_ps(row + j, _mm256_mul_ps(_mm256_loadu_ps(row + j), inv));
  for (; j < n; ++j) row[j] *= 1.0f / sum;
}

// Up to this many rows stream the weights row by row; more go through OpenBLAS.
constexpr int64_t FEW_ROWS = 8;

}  // namespace

void widen_rows(const WeightMatrix& w, int64_t first, int64_t count, float* to) {
  const uint8_t* from = w.data + first * row_bytes(w);
  const int64_t n = count * w.inner;
  switch (w.type) {
    case TensorType::F32: std::memcpy(to, from, size_t(n) * 4); return;
    case TensorType::F16: widen_halves(reinterpret_cast<const uint16_t*>(from), n, to); return;
    default: {
      const int64_t block_bytes = tensor_bytes(w.type, QUANT_BLOCK, "weights");
      for (int64_t b = 0; b < n / QUANT_BLOCK; ++b) dequantize_block(w.type, from + b * block_bytes, to + b * QUANT_BLOCK);
    }
  }
}

void multiply_by_transposed(const float* x, int64_t rows, const WeightMatrix& w, float* y) {
  const int64_t inner = w.inner, out = w.out;
  if (rows <= 0 || out <= 0) return;
  if (rows <= FEW_ROWS) {
    const bool fused = has_fma() && (w.type == TensorType::F16 || w.type == TensorType::F32);
    parallel_for(out, 32, [&](int64_t begin, int64_t end) {
      if (fused) {
        if (w.type == TensorType::F16) {
          rows_times_rows<true>(x, rows, inner, w.data, {inner, inner}, begin, end, y, out);
        } else {
          rows_times_rows<false>(x, rows, inner, w.data, {inner, inner}, begin, end, y, out);
        }
        return;
      }
      thread_local std::vector<float> row;
      row.resize(size_t(inner));
      for (int64_t o = begin; o < end; ++o) {
        const float* wrow = w.type == TensorType::F32 ? reinterpret_cast<const float*>(w.data) + o * inner : row.data();
        if (w.type != TensorType::F32) widen_rows(w, o, 1, row.data());
        for (int64_t r = 0; r < rows; ++r) y[r * out + o] = dot(x + r * inner, wrow, inner);
      }
    });
    return;
  }
  parallel_for(out, SLICE_ROWS, [&](int64_t begin, int64_t end) {
    for (int64_t first = begin; first < end; first += SLICE_ROWS) {
      const int64_t count = std::min(SLICE_ROWS, end - first);
      const float* slice = reinterpret_cast<const float*>(w.data) + first * inner;
      thread_local std::vector<float> wide;
      if (w.type != TensorType::F32) {
        wide.resize(size_t(count * inner));
        widen_rows(w, first, count, wide.data());
        slice = wide.data();
      }
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(rows), int(count), int(inner), 1.0f, x, int(inner),
                  slice, int(inner), 0.0f, y + first, int(out));
    }
  });
}

void multiply_by_transposed(const float* x, int64_t rows, int64_t inner, const float* w, int64_t out, float* y) {
  multiply_by_transposed(x, rows, WeightMatrix{TensorType::F32, reinterpret_cast<const uint8_t*>(w), inner, out}, y);
}

void multiply_by_transposed(const float* x, int64_t rows, int64_t inner, const uint16_t* w_half, int64_t out,
                            float* y) {
  multiply_by_transposed(x, rows, WeightMatrix{TensorType::F16, reinterpret_cast<const uint8_t*>(w_half), inner, out},
                         y);
}

void narrow_floats(const float* from, int64_t count, uint16_t* to) {
  int64_t i = 0;
  if (has_f16c()) i = narrow_f16c(from, count, to);
  for (; i < count; ++i) to[i] = float_to_half(from[i]);
}

void scores_against_halves(const float* q, int64_t rows, int64_t q_stride, const uint16_t* k, int64_t nk,
                           int64_t k_stride, int64_t d, float scale, float* scores, int64_t scores_stride) {
  if (rows == 1 && has_fma()) {  // the decoder's one token: most keys eight at a time, the rest below
    const int64_t done = one_row_against_halves(q, k, nk, k_stride, d, scale, scores);
    k += done * k_stride;
    nk -= done;
    scores += done;
  }
  const auto* keys = reinterpret_cast<const uint8_t*>(k);
  for (int64_t r = 0; r < rows; r += FEW_ROWS) {
    const int64_t count = std::min(FEW_ROWS, rows - r);
    float* y = scores + r * scores_stride;
    if (has_fma()) {
      rows_times_rows<true>(q + r * q_stride, count, d, keys, {q_stride, k_stride}, 0, nk, y, scores_stride);
    } else {
      for (int64_t i = 0; i < count; ++i) {
        for (int64_t j = 0; j < nk; ++j) {
          float sum = 0;
          for (int64_t t = 0; t < d; ++t) sum += q[(r + i) * q_stride + t] * half_to_float(k[j * k_stride + t]);
          y[i * scores_stride + j] = sum;
        }
      }
    }
    for (int64_t i = 0; i < count; ++i) {
      for (int64_t j = 0; j < nk; ++j) y[i * scores_stride + j] *= scale;
    }
  }
}

void weighted_sum_of_halves(const float* p, int64_t rows, int64_t p_stride, const uint16_t* v, int64_t nk,
                            int64_t v_stride, int64_t d, float* out, int64_t out_stride) {
  for (int64_t r = 0; r < rows; ++r) {
    float* o = out + r * out_stride;
    std::fill(o, o + d, 0.0f);
    if (has_fma()) {
      weighted_halves_fma(p + r * p_stride, nk, v, v_stride, d, o);
    } else {
      for (int64_t j = 0; j < nk; ++j) {
        for (int64_t t = 0; t < d; ++t) o[t] += p[r * p_stride + j] * half_to_float(v[j * v_stride + t]);
      }
    }
  }
}

void softmax_in_place(float* row, int64_t n) {
  if (n <= 0) return;
  if (has_fma()) {
    softmax_fma(row, n);
    return;
  }
  const float peak = *std::max_element(row, row + n);
  float sum = 0;
  for (int64_t j = 0; j < n; ++j) sum += (row[j] = std::exp(row[j] - peak));
  for (int64_t j = 0; j < n; ++j) row[j] *= 1.0f / sum;
}

double sum_of_exponentials(const float* x, int64_t n, float shift) {
  if (has_fma()) return sum_of_exponentials_fma(x, n, shift);
  double sum = 0;
  for (int64_t j = 0; j < n; ++j) sum += std::isfinite(x[j]) ? std::exp(double(x[j]) - shift) : 0.0;
  return sum;
}

void set_matmul_threads(int threads) {
  // OpenBLAS works inside our threads, one each; its own would compete with them.
  openblas_set_num_threads(1);
  set_parallel_threads(threads);
}

}  // namespace stepquill::transcription
