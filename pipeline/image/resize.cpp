// Lanczos-3 resampling. The vertical pass runs first and is fused per output row: each
// output row sums its source rows into one float row, which the horizontal pass then
// narrows. That needs no full-size intermediate image and the vertical sums vectorise
// over whole rows. Rows are shared out over a few threads for large images.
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
  int size = 0;                 // weights per output position (the widest window)
  std::vector<int> first;       // per output position
  std::vector<int> count;       // per output position, at most `size`
  std::vector<float> weights;   // size per output position
};

Taps taps_for(int in_size, int out_size) {
  const double scale = double(in_size) / out_size;
  const double filter_scale = std::max(scale, 1.0);
  const double support = LANCZOS_SUPPORT * filter_scale;
  Taps taps;
  taps.size = int(std::ceil(support)) * 2 + 1;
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
__attribute__((target_clones("avx2", "default"))) void vertical_sum(
    const uint8_t* src, size_t stride, int first, int count, const float* weight, float* acc,
    size_t row_bytes) {
  const uint8_t* row = src + size_t(first) * stride;
  const float w0 = weight[0];
  for (size_t i = 0; i < row_bytes; ++i) acc[i] = w0 * float(row[i]);
  for (int k = 1; k < count; ++k) {
    row = src + size_t(first + k) * stride;
    const float w = weight[k];
    for (size_t i = 0; i < row_bytes; ++i) acc[i] += w * float(row[i]);
  }
}

uint8_t to_byte(float v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

__attribute__((target_clones("avx2", "default"))) void horizontal_sum(const float* acc,
                                                                       const Taps& taps,
                                                                       int out_width,
                                                                       uint8_t* out) {
  for (int x = 0; x < out_width; ++x) {
    const float* w = &taps.weights[size_t(x) * size_t(taps.size)];
    const float* p = acc + size_t(taps.first[size_t(x)]) * 3;
    float r = 0, g = 0, b = 0;
    for (int k = 0, n = taps.count[size_t(x)]; k < n; ++k, p += 3) {
      r += w[k] * p[0];
      g += w[k] * p[1];
      b += w[k] * p[2];
    }
    out[0] = to_byte(r);
    out[1] = to_byte(g);
    out[2] = to_byte(b);
    out += 3;
  }
}

void resize_rows(const RgbImage& in, const Taps& across, const Taps& down, RgbImage& out,
                 int row_begin, int row_end) {
  const size_t row_bytes = size_t(in.width) * 3;
  std::vector<float> acc(row_bytes);
  for (int y = row_begin; y < row_end; ++y) {
    vertical_sum(in.pixels.data(), row_bytes, down.first[size_t(y)], down.count[size_t(y)],
                 &down.weights[size_t(y) * size_t(down.size)], acc.data(), row_bytes);
    horizontal_sum(acc.data(), across, out.width, out.at(0, y));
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
      work < 600'000 ? 1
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
