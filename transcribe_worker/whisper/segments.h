// What one decoded 30 s window says: its segments, from the timestamp pairs around their
// text, and how far the next window starts (at the last complete segment's end, or after
// the whole window when the text ran to its end).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "transcribe_worker/speech_engine.h"
#include "transcribe_worker/whisper/vocabulary.h"

namespace stepquill::transcription {

struct WindowResult {
  std::vector<SpeechSegment> segments;  // times from the start of the audio
  int64_t advance_frames = 0;           // mel frames (10 ms) to the next window's start
};

// `tokens` are the window's chosen tokens without the end-of-text; `window_start_s` is where
// the window begins in the audio; `window_frames` is how many mel frames it covers (3000 for
// a full window, fewer at the end of the audio). Timestamps are 20 ms apart: 2 mel frames.
WindowResult window_segments(const std::vector<int32_t>& tokens, const std::vector<std::string>& vocabulary,
                             const SpecialTokens& special, double window_start_s, int64_t window_frames);

}  // namespace stepquill::transcription
