#include "transcribe_worker/whisper/matmul.h"
#include "transcribe_worker/whisper/hypothesis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace stepquill::transcription {
namespace {

TEST(Half, EveryHalfSurvivesTheRoundTrip) {
  for (uint32_t h = 0; h < 0x10000; ++h) {
    const bool nan = (h & 0x7c00) == 0x7c00 && (h & 0x3ff) != 0;
    if (nan) {
      EXPECT_TRUE(std::isnan(half_to_float(uint16_t(h))));
      continue;
    }
    ASSERT_EQ(float_to_half(half_to_float(uint16_t(h))), h) << std::hex << h;
  }
  const std::pair<uint16_t, float> known[] = {{0x3c00, 1.0f},     {0xc000, -2.0f},      {0x7bff, 65504.0f},
                                              {0x0001, 0x1p-24f}, {0x0400, 0x1p-14f},   {0x3555, 0.333251953125f}};
  for (const auto& [half, value] : known) EXPECT_EQ(half_to_float(half), value) << std::hex << half;
  EXPECT_TRUE(std::isinf(half_to_float(0x7c00)));
}

TEST(Half, WidenedManyAtOnceAsOneByOne) {
  std::vector<uint16_t> all(0x10000 + 5);  // not a multiple of eight: the tail too
  for (size_t i = 0; i < all.size(); ++i) all[i] = uint16_t(i * 40503u);
  std::vector<float> wide(all.size());
  widen_halves(all.data(), int64_t(all.size()), wide.data());
  for (size_t i = 0; i < all.size(); ++i) {
    const float one = half_to_float(all[i]);
    if (std::isnan(one)) {
      EXPECT_TRUE(std::isnan(wide[i])) << std::hex << all[i];
    } else {
      ASSERT_EQ(wide[i], one) << std::hex << all[i];
    }
  }
}

TEST(Half, RoundsToNearestEven) {
  EXPECT_EQ(float_to_half(1.0f + 0x1p-11f), 0x3c00) << "a tie goes to the even neighbour";
  EXPECT_EQ(float_to_half(1.0f + 3 * 0x1p-11f), 0x3c02);
  EXPECT_EQ(float_to_half(1.0f + 0x1p-11f + 0x1p-20f), 0x3c01) << "past the tie goes up";
  EXPECT_EQ(float_to_half(65519.0f), 0x7bff);
  EXPECT_EQ(float_to_half(65520.0f), 0x7c00) << "rounds past the largest half: infinity";
  EXPECT_EQ(float_to_half(0x1p-25f), 0x0000) << "half the smallest subnormal ties to zero";
  EXPECT_EQ(float_to_half(-0x1p-24f), 0x8001);
}

// Every row count takes its own kernel (one to eight rows stream the weights, more go
// through OpenBLAS); 70 and 78 inner values and 301 outputs leave tails everywhere (78: a
// block of eight past the kernels' wider steps, then single values).
TEST(Matmul, MatchesTheDefinitionForBothWeightKinds) {
  for (const int64_t inner : {70, 78}) {
    std::mt19937 rng(7);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    const int64_t out = 301;
    std::vector<float> w(size_t(out * inner));
    for (float& v : w) v = normal(rng);
    std::vector<uint16_t> w_half(w.size());
    for (size_t i = 0; i < w.size(); ++i) w_half[i] = float_to_half(w[i]);
    for (const int threads : {1, 4}) {
      set_matmul_threads(threads);
      for (const int64_t rows : {1, 2, 3, 4, 5, 6, 7, 8, 9, 40}) {
        std::vector<float> x(size_t(rows * inner));
        for (float& v : x) v = normal(rng);
        std::vector<float> y32(size_t(rows * out)), y16(size_t(rows * out));
        multiply_by_transposed(x.data(), rows, inner, w.data(), out, y32.data());
        multiply_by_transposed(x.data(), rows, inner, w_half.data(), out, y16.data());
        double worst32 = 0, worst16 = 0;
        for (int64_t r = 0; r < rows; ++r) {
          for (int64_t o = 0; o < out; ++o) {
            double exact = 0, exact_half = 0;
            for (int64_t i = 0; i < inner; ++i) {
              exact += double(x[size_t(r * inner + i)]) * w[size_t(o * inner + i)];
              exact_half +=
                  double(x[size_t(r * inner + i)]) * half_to_float(w_half[size_t(o * inner + i)]);
            }
            worst32 = std::max(worst32, std::abs(exact - y32[size_t(r * out + o)]));
            worst16 = std::max(worst16, std::abs(exact_half - y16[size_t(r * out + o)]));
          }
        }
        EXPECT_LT(worst32, 1e-4) << rows << " rows, " << threads << " threads";
        EXPECT_LT(worst16, 1e-4) << rows << " rows, " << threads << " threads, " << inner
                                 << " inner: the f16 weights as they are";
      }
    }
  }
}

// Attention over f16 keys and values inside wider rows (one head of several), for one to
// nine query rows and for a head of 64 and one of 20 (no whole vector of eight at its end).
TEST(Matmul, AttentionOverHalvesMatchesTheDefinition) {
  std::mt19937 rng(11);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  const int64_t nk = 37, n = 160;
  std::vector<float> keys(size_t(nk * n)), values(size_t(nk * n));
  for (float& v : keys) v = normal(rng);
  for (float& v : values) v = normal(rng);
  std::vector<uint16_t> k(keys.size()), v(values.size());
  narrow_floats(keys.data(), int64_t(keys.size()), k.data());
  narrow_floats(values.data(), int64_t(values.size()), v.data());
  for (size_t i = 0; i < k.size(); ++i)
    ASSERT_EQ(k[i], float_to_half(keys[i])) << "narrowed as one by one";
  for (const int64_t d : {64, 20}) {
    for (const int64_t rows : {1, 5, 9}) {
      const int64_t offset = 32;  // the head's place in each row
      std::vector<float> q(size_t(rows * n)), p(size_t(rows * nk));
      for (float& x : q) x = normal(rng);
      for (float& x : p) x = std::abs(normal(rng));
      std::vector<float> scores(size_t(rows * nk)), out(size_t(rows * n), -1.0f);
      scores_against_halves(q.data() + offset, rows, n, k.data() + offset, nk, n, d, 0.125f,
                            scores.data(), nk);
      weighted_sum_of_halves(p.data(), rows, nk, v.data() + offset, nk, n, d, out.data() + offset,
                             n);
      double worst_score = 0, worst_sum = 0;
      for (int64_t r = 0; r < rows; ++r) {
        for (int64_t j = 0; j < nk; ++j) {
          double exact = 0;
          for (int64_t t = 0; t < d; ++t)
            exact += double(q[size_t(r * n + offset + t)]) *
                     half_to_float(k[size_t(j * n + offset + t)]);
          worst_score = std::max(worst_score, std::abs(0.125 * exact - scores[size_t(r * nk + j)]));
        }
        for (int64_t t = 0; t < d; ++t) {
          double exact = 0;
          for (int64_t j = 0; j < nk; ++j)
            exact += double(p[size_t(r * nk + j)]) * half_to_float(v[size_t(j * n + offset + t)]);
          worst_sum = std::max(worst_sum, std::abs(exact - out[size_t(r * n + offset + t)]));
        }
        EXPECT_EQ(out[size_t(r * n + offset - 1)], -1.0f) << "nothing outside the head written";
        EXPECT_EQ(out[size_t(r * n + offset + d)], -1.0f) << "nothing outside the head written";
      }
      EXPECT_LT(worst_score, 1e-4) << d << " wide, " << rows << " rows";
      EXPECT_LT(worst_sum, 1e-4) << d << " wide, " << rows << " rows";
    }
  }
}

}  // namespace
// The attention's softmax against one in double precision: lengths with and without a tail
// past the last eight, a row spread far enough that most of it underflows, and one value.
TEST(Matmul, SoftmaxMatchesTheDefinition) {
  std::mt19937 rng(5);
  const std::vector<std::pair<int64_t, float>> cases{{1, 1}, {7, 3}, {8, 3}, {1500, 4}, {1503, 60}};
  for (const auto& [n, spread] : cases) {
    std::normal_distribution<float> normal(0.0f, spread);
    std::vector<float> row(static_cast<size_t>(n));
    for (float& v : row) v = normal(rng);
    const std::vector<float> given = row;
    softmax_in_place(row.data(), n);
    const double peak = *std::max_element(given.begin(), given.end());
    double sum = 0;
    for (const float v : given) sum += std::exp(double(v) - peak);
    double worst = 0;
    for (int64_t j = 0; j < n; ++j) {
      const double exact = std::exp(double(given[size_t(j)]) - peak) / sum;
      worst = std::max(worst, std::abs(row[size_t(j)] - exact) / std::max(exact, 1e-30));
      if (exact < 1e-37) {
        EXPECT_LT(row[size_t(j)], 1e-30) << "an underflowing value stays as good as nothing";
      }
    }
    EXPECT_LT(worst, 1e-5) << n << " values spread " << spread << ", relative to each";
  }
}

// The decoder's log-probabilities over a vocabulary-sized row, some tokens suppressed
// (-infinity) as the timestamp rules do, against the definition in double: each term's
// exponential is taken in float, so they agree to float's precision, and a suppressed
// token stays impossible and adds nothing.
TEST(Matmul, LogSoftmaxOverTheVocabularyMatchesTheDefinition) {
  std::mt19937 rng(9);
  std::normal_distribution<float> normal(0.0f, 6.0f);
  for (const size_t n : {size_t(5), size_t(51864 + 3)}) {
    std::vector<float> logits(n);
    for (float& v : logits) v = normal(rng);
    for (size_t j = 1; j < n; j += 3) logits[j] = -INFINITY;
    const std::vector<double> got = log_softmax(logits);
    const float peak = *std::max_element(logits.begin(), logits.end());
    double sum = 0;
    for (const float v : logits) sum += std::exp(double(v) - peak);
    double worst = 0, total = 0;
    for (size_t j = 0; j < n; ++j) {
      if (std::isinf(logits[j])) {
        EXPECT_EQ(got[j], -INFINITY) << j;
        continue;
      }
      worst = std::max(worst, std::abs(got[j] - (double(logits[j]) - peak - std::log(sum))));
      total += std::exp(got[j]);
    }
    EXPECT_LT(worst, 1e-6) << n << " tokens";
    EXPECT_NEAR(total, 1.0, 1e-6) << n << " tokens";
  }
}

}  // namespace stepquill::transcription
