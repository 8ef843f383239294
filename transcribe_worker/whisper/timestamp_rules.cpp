#include "transcribe_worker/whisper/timestamp_rules.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace stepquill::transcription {

namespace {

constexpr float NEVER = -std::numeric_limits<float>::infinity();

void forbid(std::vector<float>& logits, int64_t from, int64_t to) {
  from = std::clamp<int64_t>(from, 0, int64_t(logits.size()));
  to = std::clamp<int64_t>(to, 0, int64_t(logits.size()));
  std::fill(logits.begin() + from, logits.begin() + std::max(from, to), NEVER);
}

}  // namespace

void apply_timestamp_rules(std::vector<float>& logits, const std::vector<int32_t>& sampled, const SpecialTokens& special) {
  const int64_t begin = special.timestamp_begin, end = int64_t(logits.size());
  if (special.no_timestamps < end) logits[size_t(special.no_timestamps)] = NEVER;

  const bool last_was_timestamp = !sampled.empty() && special.is_timestamp(sampled.back());
  const bool penultimate_was_timestamp = sampled.size() < 2 || special.is_timestamp(sampled[sampled.size() - 2]);
  if (last_was_timestamp) {
    if (penultimate_was_timestamp) {
      forbid(logits, begin, end);  // a pair just closed: text or the end comes next
    } else {
      forbid(logits, 0, special.eot);  // a lone timestamp: another one, or the end
    }
  }

  int64_t last_timestamp = -1;
  for (auto it = sampled.rbegin(); it != sampled.rend(); ++it) {
    if (special.is_timestamp(*it)) {
      last_timestamp = *it;
      break;
    }
  }
  if (last_timestamp >= 0) {
    // Never back in time; after a segment's text, not even the same time again.
    const int64_t lowest = last_was_timestamp && !penultimate_was_timestamp ? last_timestamp : last_timestamp + 1;
    forbid(logits, begin, lowest);
  }

  if (sampled.empty()) {
    forbid(logits, 0, begin);
    const int64_t latest = begin + int64_t(std::lround(MAX_INITIAL_TIMESTAMP_S / TIMESTAMP_STEP_S));
    forbid(logits, latest + 1, end);
  }

  // The timestamps' probability together against the likeliest text token.
  float peak = NEVER;
  for (const float v : logits) peak = std::max(peak, v);
  if (!std::isfinite(peak)) return;
  double timestamps = 0;
  float best_text = NEVER;
  for (int64_t i = 0; i < end; ++i) {
    if (i >= begin) {
      timestamps += std::exp(double(logits[size_t(i)]) - peak);
    } else {
      best_text = std::max(best_text, logits[size_t(i)]);
    }
  }
  if (timestamps > 0 && std::log(timestamps) > double(best_text) - peak) forbid(logits, 0, begin);
}

}  // namespace stepquill::transcription
