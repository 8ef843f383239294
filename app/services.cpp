#include "app/services.h"

#include "llm/ollama.h"
#include "llm/writer.h"
#include "pipeline/editor_material.h"
#include "pipeline/export_formats.h"
#include "pipeline/render.h"
#include "pipeline/revise.h"
#include "pipeline/session/api_key.h"
#include "pipeline/transcribe.h"
#include "platform/audio.h"
#include "platform/desktop.h"
#include "platform/shell.h"
#include "transcribe_worker/install/model_install.h"
#include "transcribe_worker/install/speech_status.h"

namespace stepquill {

Services Services::system() {
  Services s;
  s.process_session = [](const std::filesystem::path& dir, const Progress& progress) {
    return stepquill::process_session(dir, progress);
  };
  s.revise_session = [](const std::filesystem::path& dir, const std::string& instruction, const Progress& progress) {
    return stepquill::revise_session(dir, instruction, progress);
  };
  s.save_edited_guide = [](const std::filesystem::path& dir, const Json& edited, const Progress& progress) {
    // A record of the wrong form is refused by validation; edits that cannot be applied are
    // refused before anything is written.
    const Json guide = edited.is_object() ? edited.value("guide", Json()) : Json();
    ImageEdits edits;
    try {
      edits = image_edits_from_json(edited.is_object() ? edited.value("edits", Json::object()) : Json::object());
    } catch (const EditsError& error) {
      return BuildResult::failure(error.what());
    }
    return stepquill::save_edited_guide(dir, guide, edits, progress);
  };
  s.editor_material = [](const std::filesystem::path& dir) { return stepquill::editor_material(dir); };
  s.export_guide = [](const std::filesystem::path& dir, const std::string& format, const Progress& progress) {
    const std::optional<ExportFormat> chosen = export_format_named(format);
    if (!chosen) return Json{{"ok", false}, {"reason", "no export called \"" + format + "\""}};
    return export_session(dir, *chosen, progress);
  };
  // The host passes no progress callback: the dictation's messages go to standard output.
  s.transcribe_file = [](const std::filesystem::path& wav, const Settings& cfg) {
    return stepquill::transcribe_file(wav, cfg);
  };
  s.load_api_key = [] { return stepquill::load_api_key(); };
  s.save_api_key = [](const std::optional<std::string>& key) { return stepquill::save_api_key(key); };
  s.status_line = [](const Settings& cfg, const std::string& key) { return stepquill::status_line(cfg, key); };
  s.writer_ready = [](const Settings& cfg, const std::string& key) { return !key.empty() || ollama_available(cfg); };
  s.open_in_default_app = [](const std::filesystem::path& path) { platform::open_in_default_app(path); };
  s.speech_status = [](const Settings& cfg) {
    const std::string model = cfg.whisper_model().value_or("");
    const auto offer = transcription::model_to_offer(model);
    return Json{{"line", transcription::speech_line(model)},
                {"offer", offer ? transcription::offer_label(*offer) : ""},
                {"model", offer ? offer->name : ""}};
  };
  s.install_model = [](const std::string& model, const Settings& cfg,
                       const std::function<bool(uint64_t, uint64_t)>& progress) {
    transcription::InstallOptions options;
    options.base_url = cfg.model_download_url();
    options.on_progress = progress;
    transcription::install_model(model, options);
  };
  s.microphone_available = [](const Settings& cfg) { return platform::default_input_available(cfg.sample_rate()); };
  s.recording_unavailable = &platform::recording_unavailable;
  s.prepare_screen = &platform::prepare_screen;
  s.screen_lost = &platform::screen_lost;
  return s;
}

}  // namespace stepquill
