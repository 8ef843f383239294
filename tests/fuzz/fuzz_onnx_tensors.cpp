// Any bytes as the voice-activity model must give its tensors or a ModelError, never a
// crash, an endless loop or an allocation the input cannot back.
#include <cstdint>
#include <string>

#include "transcribe_worker/speech_engine.h"
#include "transcribe_worker/vad/onnx_tensors.h"
#include "transcribe_worker/vad/silero_vad.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const auto tensors =
        stepquill::transcription::parse_onnx_tensors(std::string(reinterpret_cast<const char*>(data), size), "fuzz.onnx");
    stepquill::transcription::SileroVad vad(tensors, "fuzz.onnx");
  } catch (const stepquill::transcription::ModelError&) {
  }
  return 0;
}
