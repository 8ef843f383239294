// The last stages that a build and a revision share: the page, the PDF, guide.json (and,
// for a revision, its line in revisions.jsonl) and the copy in the guides folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/build.h"
#include "pipeline/session/settings.h"
#include "pipeline/steps.h"

namespace stepquill {

// Publishes a validated guide and returns the success result. With `instruction`, the
// instruction is appended to revisions.jsonl right after guide.json is written; the two
// writes form one unit, so an instruction is never logged without its guide.
BuildResult publish_guide(const std::filesystem::path& session_dir, const Json& guide,
                          const std::vector<Step>& steps, const Json& meta, const Settings& cfg,
                          const Progress& progress,
                          const std::optional<std::string>& instruction = std::nullopt);

}  // namespace stepquill
