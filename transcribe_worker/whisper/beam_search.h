// Beam search over a decoder's next-token logits: the `beam_size` likeliest continuations
// are kept at each step, finished ones (ending in the end-of-text token) are set aside until
// `beam_size` of them exist, and the winner is the best by log-probability per token.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace stepquill::transcription {

struct Hypothesis {
  std::vector<int32_t> tokens;  // what was chosen, the end-of-text token included when it ended
  double sum_logprob = 0;
  double score() const { return tokens.empty() ? sum_logprob : sum_logprob / double(tokens.size()); }
};

// The logits of the next token after each of `sequences` (the prompt is the caller's), one
// vector per sequence, with any suppression rules already applied.
using NextLogits = std::function<std::vector<std::vector<float>>(const std::vector<std::vector<int32_t>>& sequences)>;

struct BeamOptions {
  int beam_size = 5;
  int max_tokens = 224;  // half of the text context, as the models were trained
  int32_t eot = 0;
};

Hypothesis beam_search(const NextLogits& next, const BeamOptions& options);

}  // namespace stepquill::transcription
