#include "transcribe_worker/vad/speech_chunks.h"

#include <algorithm>
#include <cmath>

namespace stepquill::transcription {

std::vector<SampleSpan> speech_spans(const std::vector<float>& probabilities, int64_t total_samples,
                                     const VadOptions& options) {
  std::vector<SampleSpan> spans;
  bool speaking = false;
  SampleSpan current;
  int64_t quiet_since = -1;  // where the probability last fell below the end threshold
  for (size_t i = 0; i < probabilities.size(); ++i) {
    const float p = probabilities[i];
    const int64_t at = int64_t(i) * options.window_samples;
    if (p >= options.threshold) quiet_since = -1;
    if (p >= options.threshold && !speaking) {
      speaking = true;
      current.start = at;
      continue;
    }
    if (p < options.end_threshold && speaking) {
      if (quiet_since < 0) quiet_since = at;
      if (at - quiet_since < options.min_silence_samples) continue;
      current.end = quiet_since;
      spans.push_back(current);
      speaking = false;
      quiet_since = -1;
    }
  }
  if (speaking && current.start < total_samples) spans.push_back({current.start, total_samples});

  // Padding: a silence too short for two pads is shared half and half.
  const int64_t pad = options.speech_pad_samples;
  for (size_t i = 0; i < spans.size(); ++i) {
    if (i == 0) spans[i].start = std::max<int64_t>(0, spans[i].start - pad);
    if (i + 1 < spans.size()) {
      const int64_t silence = spans[i + 1].start - spans[i].end;
      if (silence < 2 * pad) {
        spans[i].end += silence / 2;
        spans[i + 1].start = std::max<int64_t>(0, spans[i + 1].start - silence / 2);
      } else {
        spans[i].end = std::min(total_samples, spans[i].end + pad);
        spans[i + 1].start = std::max<int64_t>(0, spans[i + 1].start - pad);
      }
    } else {
      spans[i].end = std::min(total_samples, spans[i].end + pad);
    }
  }
  return spans;
}

std::vector<SpeechWindow> speech_windows(const std::vector<SampleSpan>& spans, int64_t max_samples) {
  std::vector<SpeechWindow> windows;
  for (const SampleSpan& span : spans) {
    const int64_t length = span.end - span.start;
    if (length <= 0) continue;
    if (windows.empty() || windows.back().samples() + length > max_samples) windows.emplace_back();
    SpeechWindow& window = windows.back();
    window.pieces.push_back({window.samples(), span.start, length});
  }
  return windows;
}

double SpeechWindow::original_time(double joined_s, bool is_end, int rate) const {
  if (pieces.empty()) return joined_s;
  const double joined = joined_s * rate;
  const Piece* piece = &pieces.front();
  for (const Piece& p : pieces) {
    if (is_end ? double(p.joined_start) < joined : double(p.joined_start) <= joined) piece = &p;
  }
  const double within = std::clamp(joined - double(piece->joined_start), 0.0, double(piece->length));
  return (double(piece->original_start) + within) / rate;
}

SpeechSegment SpeechWindow::original(const SpeechSegment& joined) const {
  const double start = original_time(joined.start_s, false);
  return {start, std::max(start, original_time(joined.end_s, true)), joined.text};
}

std::vector<float> window_audio(const SpeechWindow& window, const std::vector<float>& samples) {
  std::vector<float> audio;
  audio.reserve(size_t(window.samples()));
  for (const SpeechWindow::Piece& p : window.pieces) {
    const auto begin = samples.begin() + std::min<int64_t>(p.original_start, int64_t(samples.size()));
    const auto end = samples.begin() + std::min<int64_t>(p.original_start + p.length, int64_t(samples.size()));
    audio.insert(audio.end(), begin, end);
  }
  return audio;
}

}  // namespace stepquill::transcription
