#include "pipeline/revise.h"

#include <fstream>

#include "llm/ollama.h"
#include "pipeline/annotate.h"
#include "pipeline/guide.h"
#include "pipeline/markup.h"
#include "pipeline/publish.h"
#include "pipeline/request.h"
#include "pipeline/session/api_key.h"
#include "pipeline/session/files.h"
#include "pipeline/session/records.h"
#include "pipeline/session/settings.h"
#include "pipeline/session/text.h"

namespace stepquill {

namespace fs = std::filesystem;

std::vector<std::string> read_revisions(const fs::path& session_dir) {
  const std::optional<std::string> text = read_session_file(session_dir, "revisions.jsonl");
  if (!text) return {};
  std::vector<std::string> instructions;
  for_each_line(*text, [&](std::string_view line) {
    const Json record = parse_json_or_null(line);
    if (record.is_object() && record.contains("instruction") && record["instruction"].is_string()) {
      instructions.push_back(record["instruction"].get<std::string>());
    }
  });
  return instructions;
}

BuildResult revise_session(const fs::path& session_dir, const std::string& instruction,
                           const Progress& progress) {
  const Settings cfg = begin_session_run(session_dir, progress);
  const Json meta = load_session_meta(session_dir);

  std::vector<Segment> transcript;
  if (const auto text = read_session_file(session_dir, "transcript.json")) {
    transcript = segments_from_json(parse_json(*text, "transcript.json"));
  }
  AssembledSteps assembled = assemble_steps(session_dir, transcript, progress);
  std::vector<Step>& steps = assembled.steps;
  if (steps.empty()) return BuildResult::failure("no steps in this session");

  const std::string key = load_api_key();
  if (key.empty() && !ollama_available(cfg)) {
    return BuildResult::failure("no local model (Ollama) and no API key for revisions");
  }

  progress("Re-reading the recording…");
  mark_up_steps(session_dir, steps, cfg, progress);

  Json current = Json::object();
  if (const auto text = read_session_file(session_dir, "guide.json")) {
    current = parse_json(*text, "guide.json");
  }
  const std::vector<std::string> prior = read_revisions(session_dir);

  Json guide;
  try {
    guide = revise_doc(meta, steps, assembled.intro, current, prior, instruction, cfg, key, progress);
  } catch (const std::exception& error) {
    return BuildResult::failure(error.what());
  }
  validate_guide(guide, steps, cfg.describe_targets());

  BuildResult result = publish_guide(session_dir, guide, steps, meta, cfg, progress, instruction);
  progress("Updated.");
  return result;
}

}  // namespace stepquill
