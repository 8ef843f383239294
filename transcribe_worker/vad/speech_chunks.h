// From per-window speech probabilities to the stretches of a recording worth recognising,
// and the recognition windows made of them: silences of 500 ms and more are left out, and
// every time in a window maps back to the original audio.
#pragma once

#include <cstdint>
#include <vector>

#include "transcribe_worker/speech_engine.h"

namespace stepquill::transcription {

struct VadOptions {
  float threshold = 0.5f;              // speech starts at this probability or more
  float end_threshold = 0.35f;         // and ends below this one ...
  int64_t min_silence_samples = 8000;  // ... held for 500 ms
  int64_t speech_pad_samples = 6400;   // 400 ms kept around each stretch
  int64_t window_samples = 512;
};

struct SampleSpan {
  int64_t start = 0, end = 0;  // samples of the original audio, end exclusive
};

// The speech in `total_samples` of audio whose windows had `probabilities`, padded and
// never overlapping, in order.
std::vector<SampleSpan> speech_spans(const std::vector<float>& probabilities, int64_t total_samples,
                                     const VadOptions& options = {});

// Consecutive spans joined into one stretch of audio for the recogniser.
struct SpeechWindow {
  struct Piece {
    int64_t joined_start = 0, original_start = 0, length = 0;  // samples
  };
  std::vector<Piece> pieces;
  int64_t samples() const { return pieces.empty() ? 0 : pieces.back().joined_start + pieces.back().length; }
  // A time in the joined audio (seconds) as a time in the original audio. A time on the
  // seam of two pieces is the end of the first when `is_end`, else the start of the second.
  double original_time(double joined_s, bool is_end, int rate = 16000) const;
  // A recognised segment's times in the original audio (one of no length on a seam stays
  // of no length rather than ending before it starts).
  SpeechSegment original(const SpeechSegment& joined) const;
};

// Spans joined while the joined audio stays within `max_samples` (a span longer than that
// is a window of its own).
std::vector<SpeechWindow> speech_windows(const std::vector<SampleSpan>& spans, int64_t max_samples);

// The samples of one window, copied out of the original audio.
std::vector<float> window_audio(const SpeechWindow& window, const std::vector<float>& samples);

}  // namespace stepquill::transcription
