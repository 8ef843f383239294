// What a speech engine asks of a voice-activity filter: where in a recording the speech is.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "transcribe_worker/vad/speech_chunks.h"

namespace stepquill::transcription {

class VoiceFilter {
 public:
  virtual ~VoiceFilter() = default;
  // The stretches of speech in 16 kHz mono `samples`, in order, never overlapping.
  virtual std::vector<SampleSpan> speech(const std::vector<float>& samples) = 0;
};

// The Silero network from its ONNX file, with the usual thresholds and silences of 500 ms
// and more left out; raises ModelError when the file cannot be used.
std::unique_ptr<VoiceFilter> load_silero_filter(const std::filesystem::path& file);

}  // namespace stepquill::transcription
