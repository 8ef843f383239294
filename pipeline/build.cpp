#include "pipeline/build.h"


#include "llm/ollama.h"
#include "pipeline/annotate.h"
#include "pipeline/guide.h"
#include "pipeline/markup.h"
#include "pipeline/publish.h"
#include "pipeline/request.h"
#include "pipeline/session/api_key.h"
#include "pipeline/session/records.h"
#include "pipeline/session/settings.h"
#include "pipeline/steps.h"
#include "pipeline/transcribe.h"

namespace stepquill {

namespace fs = std::filesystem;

namespace {

Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json();
}

}  // namespace

BuildResult BuildResult::failure(std::string reason) {
  BuildResult result;
  result.reason = std::move(reason);
  return result;
}

Json BuildResult::to_json() const {
  Json out = Json::object();
  out["ok"] = ok;
  if (!ok) {
    out["reason"] = reason;
    return out;
  }
  out["html"] = html;
  out["pdf"] = optional_text(pdf);
  out["shared"] = optional_text(shared);
  out["guides_dir"] = guides_dir;
  out["title"] = title;
  out["nsteps"] = nsteps;
  if (revised) out["revised"] = true;
  return out;
}

Settings begin_session_run(const fs::path& session_dir, const Progress& progress) {
  std::error_code ec;
  const fs::file_status status = fs::status(session_dir, ec);
  if (!fs::exists(status)) throw FileError("no session folder at " + session_dir.string());
  if (!fs::is_directory(status)) throw FileError(session_dir.string() + " is not a session folder but a file");
  Settings cfg = load_config();
  for (const std::string& warning : cfg.warnings()) progress(warning);
  return cfg;
}

BuildResult process_session(const fs::path& session_dir, const Progress& progress) {
  const Settings cfg = begin_session_run(session_dir, progress);
  const Json meta = load_session_meta(session_dir);

  const std::vector<Segment> transcript = transcribe(session_dir, cfg, progress);
  AssembledSteps assembled = assemble_steps(session_dir, transcript, progress);
  std::vector<Step>& steps = assembled.steps;
  if (steps.empty()) {
    progress("Nothing to build — no clicks were recorded.");
    return BuildResult::failure("no steps");
  }

  progress("Marking up the screenshots…");
  mark_up_steps(session_dir, steps, cfg, progress);

  std::optional<Json> written;
  const std::string key = load_api_key();
  // The local server is asked only when there is no key.
  if (!key.empty() || ollama_available(cfg)) {
    try {
      written = generate_doc(meta, steps, cfg, key, assembled.intro, progress);
    } catch (const std::exception& error) {
      progress(std::string("AI writer unavailable (") + error.what() + "); using a basic guide.");
    }
  } else {
    progress(
        "No local model (Ollama) and no API key — using a basic guide. Install a local model or "
        "add a key for a polished guide.");
  }
  Json guide = written ? std::move(*written) : fallback_guide(meta, steps, assembled.intro, cfg.describe_targets());
  validate_guide(guide, steps, cfg.describe_targets());

  BuildResult result = publish_guide(session_dir, guide, steps, meta, cfg, progress);
  progress("Done.");
  return result;
}

}  // namespace stepquill
