#include "transcribe_worker/whisper/model_search.h"

#include <cstdlib>

#include "pipeline/session/folders.h"
#include "platform/system.h"

namespace stepquill::transcription {

namespace fs = std::filesystem;

ModelSearch find_whisper_model(const std::string& name) {
  ModelSearch search;
  std::error_code ec;
  if (fs::path(name).is_absolute()) {
    search.looked_in.push_back(fs::path(name).parent_path());
    if (fs::is_regular_file(name, ec)) search.found = name;
    return search;
  }
  // A bare name only: "../x" or "a/b" never leaves the model folders.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return search;
  return find_model_file("ggml-" + name + ".bin");
}

ModelSearch find_model_file(const std::string& file_name) {
  ModelSearch search;
  if (const char* models = std::getenv("STEPQUILL_MODELS"); models && *models) search.looked_in.push_back(models);
  search.looked_in.push_back(platform::user_data_dir() / "stepquill" / "models");
  search.looked_in.push_back(resource_dir() / "models");
  std::error_code ec;
  for (const fs::path& folder : search.looked_in) {
    const fs::path file = folder / file_name;
    if (fs::is_regular_file(file, ec)) {
      search.found = file;
      break;
    }
  }
  return search;
}

}  // namespace stepquill::transcription
