// The pictures of a build or a revision: each step's screenshot decoded once, its control
// read from it where the recording named none (describe_targets), its secrets blurred
// (blur_secrets), then framed and marked; the steps spread over the cores.
#pragma once

#include <filesystem>
#include <vector>

#include "pipeline/session/progress.h"
#include "pipeline/session/settings.h"
#include "pipeline/steps.h"

namespace stepquill {

void mark_up_steps(const std::filesystem::path& session_dir, std::vector<Step>& steps, const Settings& cfg,
                   const Progress& progress);

}  // namespace stepquill
