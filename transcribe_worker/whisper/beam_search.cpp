#include "transcribe_worker/whisper/beam_search.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <map>

namespace stepquill::transcription {

namespace {

std::vector<double> log_softmax(const std::vector<float>& logits) {
  float peak = -std::numeric_limits<float>::infinity();
  for (const float v : logits) peak = std::max(peak, v);
  double sum = 0;
  for (const float v : logits) sum += std::isfinite(v) ? std::exp(double(v) - peak) : 0.0;
  const double norm = double(peak) + std::log(sum);
  std::vector<double> out(logits.size());
  for (size_t i = 0; i < logits.size(); ++i) out[i] = std::isfinite(logits[i]) ? double(logits[i]) - norm : -INFINITY;
  return out;
}

bool better(const Hypothesis& a, const Hypothesis& b) { return a.sum_logprob > b.sum_logprob; }

}  // namespace

Hypothesis beam_search(const NextLogits& next, const BeamOptions& options) {
  const size_t width = size_t(std::max(1, options.beam_size));
  std::vector<Hypothesis> beams{Hypothesis{}};
  std::vector<Hypothesis> finished;
  for (int step = 0; step < options.max_tokens && finished.size() < width && !beams.empty(); ++step) {
    std::vector<std::vector<int32_t>> sequences;
    for (const Hypothesis& beam : beams) sequences.push_back(beam.tokens);
    const std::vector<std::vector<float>> logits = next(sequences);

    // Each beam offers its width + 1 best tokens, so that width of them survive even when
    // one ends the text; equal sequences count once.
    std::map<std::vector<int32_t>, double> candidates;
    for (size_t b = 0; b < beams.size() && b < logits.size(); ++b) {
      const std::vector<double> logprobs = log_softmax(logits[b]);
      std::vector<int32_t> order(logprobs.size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = int32_t(i);
      const size_t take = std::min(order.size(), width + 1);
      std::partial_sort(order.begin(), order.begin() + std::ptrdiff_t(take), order.end(),
                        [&](int32_t x, int32_t y) { return logprobs[size_t(x)] > logprobs[size_t(y)]; });
      for (size_t i = 0; i < take; ++i) {
        if (!std::isfinite(logprobs[size_t(order[i])])) break;
        std::vector<int32_t> sequence = beams[b].tokens;
        sequence.push_back(order[i]);
        const double score = beams[b].sum_logprob + logprobs[size_t(order[i])];
        auto [it, fresh] = candidates.emplace(std::move(sequence), score);
        if (!fresh) it->second = std::max(it->second, score);
      }
    }
    std::vector<Hypothesis> ranked;
    for (auto& [sequence, score] : candidates) ranked.push_back({sequence, score});
    std::stable_sort(ranked.begin(), ranked.end(), better);

    std::vector<Hypothesis> kept, ended;
    for (Hypothesis& h : ranked) {
      if (h.tokens.back() == options.eot) {
        ended.push_back(std::move(h));
      } else if (kept.size() < width) {
        kept.push_back(std::move(h));
      }
    }
    for (Hypothesis& h : ended) {
      if (finished.size() >= width) break;
      finished.push_back(std::move(h));
    }
    beams = std::move(kept);
  }
  // Unfinished beams compete only when nothing finished.
  const std::vector<Hypothesis>& pool = finished.empty() ? beams : finished;
  if (pool.empty()) return {};
  return *std::max_element(pool.begin(), pool.end(),
                           [](const Hypothesis& a, const Hypothesis& b) { return a.score() < b.score(); });
}

}  // namespace stepquill::transcription
