// Any bytes as a Whisper model file must give a model or a ModelError, never a crash, an
// endless loop or an allocation the input cannot back.
#include <cstdint>
#include <string>

#include "transcribe_worker/speech_engine.h"
#include "transcribe_worker/whisper/ggml_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    stepquill::transcription::parse_whisper_model(std::string(reinterpret_cast<const char*>(data), size), "fuzz.bin");
  } catch (const stepquill::transcription::ModelError&) {
  }
  return 0;
}
