// CMU PocketSphinx with its US English model: offline, on the CPU.
#pragma once

#include <memory>

#include "transcribe_worker/speech_engine.h"

namespace stepquill::transcription {

inline constexpr const char* POCKETSPHINX_MODEL_NAME = "pocketsphinx-en-us";

// Raises ModelError when the model files cannot be loaded.
std::unique_ptr<SpeechEngine> load_pocketsphinx();

}  // namespace stepquill::transcription
