#include "pipeline/transcribe.h"

namespace stepquill {

namespace fs = std::filesystem;

std::vector<Segment> transcribe(const fs::path& session_dir, const Settings& /*cfg*/,
                                const Progress& progress) {
  const fs::path audio = session_dir / "audio.wav";
  std::error_code ec;
  const auto size = fs::file_size(audio, ec);
  if (ec || size < MIN_NARRATION_BYTES) {
    progress("No narration audio found — skipping transcription.");
    return {};
  }
  // No speech-to-text worker ships with this build yet.
  progress("Speech-to-text not set up — skipping narration. (Run setup_local.bat to install it.)");
  return {};
}

}  // namespace stepquill
