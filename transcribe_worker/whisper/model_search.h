// Where a Whisper model named in the settings is looked for: an absolute path as it is, or
// a name such as "small.en" as ggml-small.en.bin in $STEPQUILL_MODELS, then in the user's
// data folder (stepquill/models), then in the resource directory's models folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace stepquill::transcription {

struct ModelSearch {
  std::optional<std::filesystem::path> found;
  std::vector<std::filesystem::path> looked_in;  // the folders tried, in order
};

ModelSearch find_whisper_model(const std::string& name);

// A model file of a fixed name (the voice-activity model's) in the same folders.
ModelSearch find_model_file(const std::string& file_name);

}  // namespace stepquill::transcription
