// The Whisper speech engine: 30 s windows of the log-mel spectrogram, each decoded by beam
// search under the timestamp rules, conditioned on the text before it, the next window
// starting where the last complete segment ended. With a voice-activity model, silences of
// 500 ms and more are left out first and the speech is joined into the windows.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "transcribe_worker/speech_engine.h"

namespace stepquill::transcription {

struct WhisperOptions {
  int beam_size = 5;
  int threads = 1;
  // The Silero voice-activity model: with it, only the speech is recognised.
  std::optional<std::filesystem::path> vad_model;
};

// Raises ModelError when the file cannot be used.
std::unique_ptr<SpeechEngine> load_whisper(const std::filesystem::path& file, const WhisperOptions& options);

}  // namespace stepquill::transcription
