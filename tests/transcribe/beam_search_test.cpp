#include "transcribe_worker/whisper/beam_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace stepquill::transcription {
namespace {

constexpr int32_t A = 0, B = 1, C = 2, EOT = 3;

// A tiny language: A is likelier first, but only B leads to a confident ending.
std::vector<float> distribution(const std::vector<int32_t>& seq) {
  std::vector<double> p;
  if (seq.empty()) {
    p = {0.55, 0.45, 1e-6, 1e-6};
  } else if (seq == std::vector<int32_t>{A}) {
    p = {0.3, 0.3, 0.3, 0.1};
  } else if (seq == std::vector<int32_t>{B}) {
    p = {1e-6, 1e-6, 0.95, 0.05};
  } else if (seq == std::vector<int32_t>{B, C}) {
    p = {1e-6, 1e-6, 1e-6, 0.99};
  } else {
    p = {0.5 / 3, 0.5 / 3, 0.5 / 3, 0.5};
  }
  double total = 0;
  for (const double v : p) total += v;
  std::vector<float> logits;
  for (const double v : p) logits.push_back(float(std::log(v / total)));
  return logits;
}

struct Scripted {
  std::vector<size_t> batch_sizes;
  NextLogits next() {
    return [this](const std::vector<std::vector<int32_t>>& sequences) {
      batch_sizes.push_back(sequences.size());
      std::vector<std::vector<float>> out;
      for (const auto& s : sequences) out.push_back(distribution(s));
      return out;
    };
  }
};

TEST(BeamSearch, FindsTheConfidentEndingGreedyMisses) {
  Scripted scripted;
  const Hypothesis best = beam_search(scripted.next(), {.beam_size = 5, .max_tokens = 10, .eot = EOT});
  EXPECT_EQ(best.tokens, (std::vector<int32_t>{B, C, EOT}));
  EXPECT_NEAR(best.sum_logprob, std::log(0.45) + std::log(0.95 / 1.000002) + std::log(0.99 / 0.990003), 1e-4);
  EXPECT_EQ(scripted.batch_sizes.front(), 1u) << "one empty beam to start";
  for (const size_t n : scripted.batch_sizes) EXPECT_LE(n, 5u);

  Scripted greedy;
  const Hypothesis first = beam_search(greedy.next(), {.beam_size = 1, .max_tokens = 10, .eot = EOT});
  EXPECT_EQ(first.tokens.front(), A) << "width 1 is greedy";
}

TEST(BeamSearch, StopsAtTheLengthLimitWithTheBestUnfinished) {
  const NextLogits never_ends = [](const std::vector<std::vector<int32_t>>& sequences) {
    std::vector<std::vector<float>> out;
    for (const auto& s : sequences) {
      std::vector<float> logits{0.0f, -1.0f, -2.0f, -INFINITY};
      if (!s.empty() && s.back() == A) logits = {-2.0f, 0.0f, -1.0f, -INFINITY};
      out.push_back(logits);
    }
    return out;
  };
  const Hypothesis best = beam_search(never_ends, {.beam_size = 3, .max_tokens = 4, .eot = EOT});
  EXPECT_EQ(best.tokens, (std::vector<int32_t>{A, B, A, B}));
}

TEST(BeamSearch, ScoresAreLogProbabilityPerToken) {
  // A short ending at probability 0.5 (per token -0.69) against a long one at 0.9 a token.
  const NextLogits next = [](const std::vector<std::vector<int32_t>>& sequences) {
    std::vector<std::vector<float>> out;
    for (const auto& s : sequences) {
      if (s.empty()) {
        out.push_back({float(std::log(0.5)), -INFINITY, -INFINITY, float(std::log(0.5))});
      } else if (s.size() < 4) {
        out.push_back({float(std::log(0.95)), -INFINITY, -INFINITY, float(std::log(0.05))});
      } else {
        out.push_back({-INFINITY, -INFINITY, -INFINITY, 0.0f});
      }
    }
    return out;
  };
  const Hypothesis best = beam_search(next, {.beam_size = 5, .max_tokens = 10, .eot = EOT});
  EXPECT_EQ(best.tokens, (std::vector<int32_t>{A, A, A, A, EOT})) << best.tokens.size();
  // With room for only two finished ones, the search ends before the long one is done.
  EXPECT_EQ(beam_search(next, {.beam_size = 2, .max_tokens = 10, .eot = EOT}).tokens, std::vector<int32_t>{EOT});
}

}  // namespace
}  // namespace stepquill::transcription
