// Lanczos-3 resampling. The vertical pass runs first and is fused per output row: each
// output row sums its source rows into one float row, which the horizontal pass then
// narrows. That needs no full-size intermediate image and the vertical sums vectorise
// over whole rows. Both passes have an AVX2 form chosen at run time; rows are shared out
// over a few threads for large images.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>

#include "pipeline/image/image.h"

namespace stepquill {

namespace {

constexpr double LANCZOS_SUPPORT = 3.0;

double sinc(double x) {
  if (x == 0.0) return 1.0;
  x *= std::numbers::pi;
  return std::sin(x) / x;
}

double lanczos(double x) { return std::fabs(x) < LANCZOS_SUPPORT ? sinc(x) * sinc(x / LANCZOS_SUPPORT) : 0.0; }

// For every output position: the first input position and the weights that follow it.
struct Taps {
  int size = 0;                 // weights per output position: the widest window, padded to 8
  std::vector<int> first;       // per output position
  std::vector<int> count;       // per output position, at most `size`
  std::vector<float> weights;   // size per output position
};

Taps taps_for(int in_size, int out_size) {
  const double scale = double(in_size) / out_size;
  const double filter_scale = std::max(scale, 1.0);
  const double support = LANCZOS_SUPPORT * filter_scale;
  Taps taps;
  taps.size = (int(std::ceil(support)) * 2 + 1 + 7) / 8 * 8;
  taps.first.resize(size_t(out_size));
  taps.count.resize(size_t(out_size));
  taps.weights.assign(size_t(out_size) * size_t(taps.size), 0.0f);
  for (int out = 0; out < out_size; ++out) {
    const double centre = (out + 0.5) * scale;
    const int lo = std::max(int(centre - support + 0.5), 0);
    const int hi = std::min(int(centre + support + 0.5), in_size);
    const int n = std::min(hi - lo, taps.size);
    double sum = 0.0;
    std::vector<double> w(size_t(std::max(n, 0)));
    for (int k = 0; k < n; ++k) sum += w[size_t(k)] = lanczos((lo + k - centre + 0.5) / filter_scale);
    float* dst = &taps.weights[size_t(out) * size_t(taps.size)];
    for (int k = 0; k < n; ++k) dst[k] = float(sum != 0.0 ? w[size_t(k)] / sum : 0.0);
    taps.first[size_t(out)] = lo;
    taps.count[size_t(out)] = n;
  }
  return taps;
}

// acc = sum of weight[k] * row(first + k), over whole rows of `row_bytes` bytes.
void vertical_sum_plain(const uint8_t* const* rows, int count, const float* weight, float* acc,
                        size_t row_bytes) {
  for (size_t i = 0; i < row_bytes; ++i) acc[i] = weight[0] * float(rows[0][i]);
  for (int k = 1; k < count; ++k) {
    for (size_t i = 0; i < row_bytes; ++i) acc[i] += weight[k] * float(rows[k][i]);
  }
}

// The same eight bytes at a time, summing over every source row before storing, so each
// output value is written once and stays in a register meanwhile.
__attribute__((target("avx2,fma"))) void vertical_sum_avx2(const uint8_t* const* rows, int count,
                                                            const float* weight, float* acc,
                                                            size_t row_bytes) {
  size_t i = 0;
  for (; i + 8 <= row_bytes; i += 8) {
    __m256 sum = _mm256_setzero_ps();
    for (int k = 0; k < count; ++k) {
      const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[k] + i));
      const __m256 values = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
      sum = _mm256_fmadd_ps(_mm256_set1_ps(weight[k]), values, sum);
    }
    _mm256_storeu_ps(acc + i, sum);
  }
  for (; i < row_bytes; ++i) {
    float sum = 0;
    for (int k = 0; k < count; ++k) sum += weight[k] * float(rows[k][i]);
    acc[i] = sum;
  }
}

bool has_avx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return avx2;
}

void vertical_sum(const uint8_t* src, size_t stride, int first, int count, const float* weight,
                  float* acc, size_t row_bytes) {
  std::vector<const uint8_t*> rows(static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) rows[size_t(k)] = src + size_t(first + k) * stride;
  if (has_avx2()) {
    vertical_sum_avx2(rows.data(), count, weight, acc, row_bytes);
  } else {
    vertical_sum_plain(rows.data(), count, weight, acc, row_bytes);
  }
}

// Round half up and clamp; a plain conversion, since lround is a library call per value.
uint8_t to_byte(float v) {
  const int rounded = int(v + 0.5f);
  return uint8_t(rounded < 0 ? 0 : rounded > 255 ? 255 : rounded);
}

// Every output value is a dot product of its weights with a run of each channel's plane.
// Weights past a position's count are zero, the weight rows are padded to a multiple of 8
// and the planes padded at the end, so all dot products have one length.
void horizontal_sum_plain(const float* const planes[3], const Taps& taps, int out_width,
                          uint8_t* out) {
  for (int x = 0; x < out_width; ++x) {
    const float* w = &taps.weights[size_t(x) * size_t(taps.size)];
    const size_t first = size_t(taps.first[size_t(x)]);
    for (int c = 0; c < 3; ++c) {
      const float* p = planes[c] + first;
      float sum = 0;
      for (int k = 0; k < taps.size; ++k) sum += w[k] * p[k];
      out[size_t(x) * 3 + size_t(c)] = to_byte(sum);
    }
  }
}

__attribute__((target("avx2,fma"))) float horizontal_add(__m256 v) {
  __m128 sum = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  sum = _mm_hadd_ps(sum, sum);
  return _mm_cvtss_f32(_mm_hadd_ps(sum, sum));
}

// The same with eight weights at a time, each weight load serving all three channels.
__attribute__((target("avx2,fma"))) void horizontal_sum_avx2(const float* const planes[3],
                                                              const Taps& taps, int out_width,
                                                              uint8_t* out) {
  for (int x = 0; x < out_width; ++x) {
    const float* w = &taps.weights[size_t(x) * size_t(taps.size)];
    const size_t first = size_t(taps.first[size_t(x)]);
    __m256 r = _mm256_setzero_ps(), g = _mm256_setzero_ps(), b = _mm256_setzero_ps();
    for (int k = 0; k < taps.size; k += 8) {
      const __m256 weight = _mm256_loadu_ps(w + k);
      r = _mm256_fmadd_ps(weight, _mm256_loadu_ps(planes[0] + first + size_t(k)), r);
      g = _mm256_fmadd_ps(weight, _mm256_loadu_ps(planes[1] + first + size_t(k)), g);
      b = _mm256_fmadd_ps(weight, _mm256_loadu_ps(planes[2] + first + size_t(k)), b);
    }
    out[size_t(x) * 3] = to_byte(horizontal_add(r));
    out[size_t(x) * 3 + 1] = to_byte(horizontal_add(g));
    out[size_t(x) * 3 + 2] = to_byte(horizontal_add(b));
  }
}

void horizontal_sum(const float* const planes[3], const Taps& taps, int out_width, uint8_t* out) {
  if (has_avx2()) {
    horizontal_sum_avx2(planes, taps, out_width, out);
  } else {
    horizontal_sum_plain(planes, taps, out_width, out);
  }
}

void resize_rows(const RgbImage& in, const Taps& across, const Taps& down, RgbImage& out,
                 int row_begin, int row_end) {
  const size_t width = size_t(in.width);
  const size_t row_bytes = width * 3;
  std::vector<float> acc(row_bytes);
  const size_t plane_size = width + size_t(across.size);
  std::vector<float> planes(plane_size * 3, 0.0f);
  for (int y = row_begin; y < row_end; ++y) {
    vertical_sum(in.pixels.data(), row_bytes, down.first[size_t(y)], down.count[size_t(y)],
                 &down.weights[size_t(y) * size_t(down.size)], acc.data(), row_bytes);
    float* r = planes.data();
    float* g = r + plane_size;
    float* b = g + plane_size;
    for (size_t i = 0; i < width; ++i) {
      r[i] = acc[i * 3];
      g[i] = acc[i * 3 + 1];
      b[i] = acc[i * 3 + 2];
    }
    const float* const channels[3] = {r, g, b};
    horizontal_sum(channels, across, out.width, out.at(0, y));
  }
}

}  // namespace

RgbImage resize_lanczos(const RgbImage& image, int width, int height, int max_threads) {
  if (width == image.width && height == image.height) return image;
  const Taps across = taps_for(image.width, width);
  const Taps down = taps_for(image.height, height);
  RgbImage out(width, height);

  // Threads pay off only for big images; 2 to 4 of them keep memory traffic in check.
  const int64_t work = int64_t(height) * image.width;
  const int threads =
      work < 200'000 ? 1
                     : std::clamp(int(std::thread::hardware_concurrency()), 1, std::max(max_threads, 1));
  if (threads == 1) {
    resize_rows(image, across, down, out, 0, height);
    return out;
  }
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    const int begin = height * t / threads, end = height * (t + 1) / threads;
    pool.emplace_back([&, begin, end] { resize_rows(image, across, down, out, begin, end); });
  }
  for (auto& thread : pool) thread.join();
  return out;
}

}  // namespace stepquill
