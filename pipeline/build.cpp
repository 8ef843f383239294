#include "pipeline/build.h"

#include "pipeline/annotate.h"
#include "pipeline/export.h"
#include "pipeline/guide.h"
#include "pipeline/html.h"
#include "pipeline/pdf.h"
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

BuildResult process_session(const fs::path& session_dir, const Progress& progress) {
  const Settings cfg = load_config();
  const Json meta = load_session_meta(session_dir);

  const std::vector<Segment> transcript = transcribe(session_dir, cfg, progress);
  AssembledSteps assembled = assemble_steps(session_dir, transcript, progress);
  std::vector<Step>& steps = assembled.steps;
  if (steps.empty()) {
    progress("Nothing to build — no clicks were recorded.");
    return BuildResult::failure("no steps");
  }

  progress("Marking up the screenshots…");
  for (Step& step : steps) step.image_jpeg_b64 = annotate_step(session_dir, step, cfg);

  // No AI writer is wired in yet, so every build takes the basic guide.
  progress(
      "No local model (Ollama) and no API key — using a basic guide. Install a local model or "
      "add a key for a polished guide.");
  Json guide = fallback_guide(meta, steps, assembled.intro);
  validate_guide(guide, steps);

  const fs::path html = render_html(guide, steps, meta, session_dir);

  const std::optional<fs::path> pdf = print_pdf(html, cfg, progress);

  try {
    write_file_atomically(session_dir / "guide.json", to_indented_json(guide));
  } catch (const std::exception&) {
    // guide.json is a record for later revisions; the page and PDF are already made.
  }

  BuildResult result;
  result.ok = true;
  result.title = guide.value("title", Json());
  if (const auto shared = export_pdf(pdf, result.title)) result.shared = shared->string();
  result.html = html.string();
  if (pdf) result.pdf = pdf->string();
  result.guides_dir = guides_dir().string();
  const Json& guide_steps = guide["steps"];
  result.nsteps = guide_steps.is_array() ? static_cast<int64_t>(guide_steps.size()) : 0;
  progress("Done.");
  return result;
}

}  // namespace stepquill
