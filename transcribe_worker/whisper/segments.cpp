#include "transcribe_worker/whisper/segments.h"

#include <algorithm>

#include "transcribe_worker/whisper/timestamp_rules.h"

namespace stepquill::transcription {

namespace {

constexpr int64_t FRAMES_PER_TIMESTAMP = 2;

std::string text_of(const std::vector<int32_t>& tokens, size_t from, size_t to, const std::vector<std::string>& vocabulary,
                    const SpecialTokens& special) {
  TextAssembler text;
  for (size_t i = from; i < to; ++i) {
    const int32_t token = tokens[i];
    if (special.is_text(token) && size_t(token) < vocabulary.size()) text.add(vocabulary[size_t(token)]);
  }
  return text.finish();
}

}  // namespace

WindowResult window_segments(const std::vector<int32_t>& tokens, const std::vector<std::string>& vocabulary,
                             const SpecialTokens& special, double window_start_s, int64_t window_frames) {
  WindowResult result;
  // A model may place a timestamp past the audio in a last, short window: never past its end.
  const double window_end_s = window_start_s + double(window_frames) * 0.01;
  const auto time_of = [&](int32_t timestamp) {
    return std::min(window_end_s, window_start_s + double(timestamp - special.timestamp_begin) * TIMESTAMP_STEP_S);
  };
  const auto is_ts = [&](size_t i) { return special.is_timestamp(tokens[i]); };

  // A pair of timestamps in a row closes one segment and opens the next.
  std::vector<size_t> cuts;
  for (size_t i = 1; i < tokens.size(); ++i) {
    if (is_ts(i) && is_ts(i - 1)) cuts.push_back(i);
  }
  const bool single_timestamp_ending = tokens.size() >= 2 && !is_ts(tokens.size() - 2) && is_ts(tokens.size() - 1);

  if (!cuts.empty()) {
    std::vector<size_t> ends = cuts;
    if (single_timestamp_ending) ends.push_back(tokens.size());
    size_t start = 0;
    for (const size_t end : ends) {
      // tokens[start] opens the segment, tokens[end - 1] closes it.
      // A segment that would begin where the audio ends has nothing to say.
      if (end - start >= 2 && is_ts(start) && is_ts(end - 1) && time_of(tokens[start]) < window_end_s) {
        SpeechSegment segment{time_of(tokens[start]), time_of(tokens[end - 1]),
                              text_of(tokens, start + 1, end - 1, vocabulary, special)};
        result.segments.push_back(std::move(segment));
      }
      start = end;
    }
    if (single_timestamp_ending) {
      result.advance_frames = window_frames;  // the text ran to the window's end
    } else {
      // Start the next window at the last complete segment's end: what follows was cut off.
      const int32_t last_end = tokens[cuts.back() - 1];
      result.advance_frames =
          std::min(window_frames, int64_t(last_end - special.timestamp_begin) * FRAMES_PER_TIMESTAMP);
    }
    return result;
  }

  // No pair: one segment for the whole window, ending at its last timestamp if it has one.
  double end_s = window_end_s;
  for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
    if (special.is_timestamp(*it)) {
      if (*it != special.timestamp_begin) end_s = time_of(*it);
      break;
    }
  }
  std::string text = text_of(tokens, 0, tokens.size(), vocabulary, special);
  if (!text.empty()) result.segments.push_back({window_start_s, end_s, std::move(text)});
  result.advance_frames = window_frames;
  return result;
}

}  // namespace stepquill::transcription
