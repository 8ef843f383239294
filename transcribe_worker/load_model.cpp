// Which engine a model name loads. Whisper names ("small.en", "base", ...) are the
// settings' default; they load our Whisper engine when the model file is found, and
// PocketSphinx otherwise, which the diagnostic stream says.
#include <algorithm>
#include <ostream>

#include "platform/system.h"
#include "transcribe_worker/pocketsphinx_engine.h"
#include "transcribe_worker/speech_engine.h"
#include "transcribe_worker/whisper/model_search.h"
#include "transcribe_worker/whisper/whisper_engine.h"

namespace stepquill::transcription {

namespace {

constexpr const char* VAD_MODEL_FILE = "silero_vad.onnx";

bool names_pocketsphinx(const std::string& name) {
  return name.empty() || name == POCKETSPHINX_MODEL_NAME || name == "pocketsphinx";
}

}  // namespace

LoadedModel load_model(const std::string& model_name, std::ostream& diag) {
  if (!names_pocketsphinx(model_name)) {
    const ModelSearch search = find_whisper_model(model_name);
    if (!search.found) {
      diag << "[transcribe] whisper model " << model_name << " not found (looked in";
      for (size_t i = 0; i < search.looked_in.size(); ++i) diag << (i ? ", " : " ") << search.looked_in[i].string();
      diag << "); using " << POCKETSPHINX_MODEL_NAME << std::endl;
    } else {
      // There is no GPU path in this build: the first attempt fails at once. A model that
      // cannot be loaded on the CPU either ends the transcription with its error.
      diag << "[transcribe] cuda load failed (no CUDA support in this build); using CPU" << std::endl;
      WhisperOptions options{.beam_size = 5, .threads = std::min(platform::usable_cores(), 8), .vad_model = {}};
      const ModelSearch vad = find_model_file(VAD_MODEL_FILE);
      options.vad_model = vad.found;
      if (!vad.found) {
        diag << "[transcribe] voice-activity model " << VAD_MODEL_FILE << " not found (looked in";
        for (size_t i = 0; i < vad.looked_in.size(); ++i) diag << (i ? ", " : " ") << vad.looked_in[i].string();
        diag << "); recognising all of the audio" << std::endl;
      }
      return LoadedModel{load_whisper(*search.found, options), model_name, "cpu"};
    }
  }
  // There is no GPU path in this build: the first attempt fails at once.
  diag << "[transcribe] cuda load failed (no CUDA support in this build); using CPU" << std::endl;
  return LoadedModel{load_pocketsphinx(), POCKETSPHINX_MODEL_NAME, "cpu"};
}

}  // namespace stepquill::transcription
