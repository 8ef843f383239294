// The pipeline, key store, writer status and desktop calls the controller makes, gathered
// so that tests can stand in for the slow or outside ones.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "pipeline/build.h"
#include "pipeline/session/settings.h"

namespace stepquill {

struct Services {
  std::function<BuildResult(const std::filesystem::path&, const Progress&)> process_session;
  std::function<BuildResult(const std::filesystem::path&, const std::string&, const Progress&)> revise_session;
  std::function<std::string(const std::filesystem::path&, const Settings&)> transcribe_file;
  // The editor's save (the edited guide and image edits as the editor sends them), its
  // material, and the Word and Markdown exports ("md", "md-inline", "docx").
  std::function<BuildResult(const std::filesystem::path&, const Json& edited, const Progress&)> save_edited_guide;
  std::function<Json(const std::filesystem::path&)> editor_material;
  std::function<Json(const std::filesystem::path&, const std::string& format, const Progress&)> export_guide;
  std::function<std::string()> load_api_key;
  std::function<bool(const std::optional<std::string>&)> save_api_key;
  std::function<std::string(const Settings&, const std::string&)> status_line;
  // Whether a revision could find a writer: a key, else a local model that answers.
  std::function<bool(const Settings&, const std::string&)> writer_ready;
  std::function<void(const std::filesystem::path&)> open_in_default_app;  // raises when it cannot
  // Which speech engine a transcription will use: {"line", "offer" (a button's text, or ""),
  // "model" (the model the offer installs)}.
  std::function<Json(const Settings&)> speech_status;
  // Installs a published Whisper model; the callback gets bytes done and the whole size, and
  // stops the download by returning false. Raises with a message for the user.
  std::function<void(const std::string& model, const Settings&,
                     const std::function<bool(uint64_t done, uint64_t total)>& progress)>
      install_model;
  // Whether a recording would have a microphone; not asked when unset.
  std::function<bool(const Settings&)> microphone_available;
  // Why this desktop cannot be recorded and what to do, in words for the trainer; none
  // when it can be. Asked once at start-up; not asked when unset.
  std::function<std::optional<std::string>()> recording_unavailable;
  // Readies the screen before each recording (a Wayland desktop asks the user to share it):
  // why it cannot be recorded, or none. Not asked when unset.
  std::function<std::optional<std::string>()> prepare_screen;
  // Why the screen stopped being recorded during a recording (the desktop ended its
  // sharing); none while it works. Asked while recording; not asked when unset.
  std::function<std::optional<std::string>()> screen_lost;

  // The real ones.
  static Services system();
};

}  // namespace stepquill
