// The interface every speech engine of the worker offers, and how a model name picks one.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace stepquill::transcription {

// Every engine takes its audio at this rate, mono.
inline constexpr int ENGINE_RATE_HZ = 16000;

struct SpeechSegment {
  double start_s = 0, end_s = 0;  // from the start of the audio
  std::string text;               // as the engine gives it, not yet trimmed
};

class SpeechEngine {
 public:
  virtual ~SpeechEngine() = default;
  // Recognises the whole recording, handing each segment over in time order as soon as it
  // is found. Raises std::runtime_error when recognition fails.
  virtual void recognize(const std::vector<float>& samples,
                         const std::function<void(const SpeechSegment&)>& on_segment) = 0;
};

struct LoadedModel {
  std::unique_ptr<SpeechEngine> engine;
  std::string model_name;  // the model actually loaded
  std::string device;      // "cuda" or "cpu"
};

class ModelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Loads the engine for `model_name`, writing the worker's diagnostic lines about the
// device and any substitution to `diag`. Raises ModelError when no engine can load.
LoadedModel load_model(const std::string& model_name, std::ostream& diag);

}  // namespace stepquill::transcription
