#include "transcribe_worker/whisper/hypothesis.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "transcribe_worker/whisper/matmul.h"

namespace stepquill::transcription {

double Hypothesis::score() const {
  // Nothing chosen is no text at all: it never wins over a text.
  if (tokens.empty()) return -std::numeric_limits<double>::infinity();
  return sum_logprob / double(tokens.size());
}

std::vector<double> log_softmax(const std::vector<float>& logits) {
  float peak = -std::numeric_limits<float>::infinity();
  for (const float v : logits) peak = std::max(peak, v);
  // Each term in float: 51,864 a step with std::exp in double took half a millisecond.
  const double sum = sum_of_exponentials(logits.data(), int64_t(logits.size()), peak);
  const double norm = double(peak) + std::log(sum);
  std::vector<double> out(logits.size());
  for (size_t i = 0; i < logits.size(); ++i) out[i] = std::isfinite(logits[i]) ? double(logits[i]) - norm : -INFINITY;
  return out;
}

Hypothesis best_hypothesis(const std::vector<Hypothesis>& candidates) {
  if (candidates.empty()) return {};
  return *std::max_element(candidates.begin(), candidates.end(),
                           [](const Hypothesis& a, const Hypothesis& b) { return a.score() < b.score(); });
}

}  // namespace stepquill::transcription
