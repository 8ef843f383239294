// What the AI writer is told: standing instructions, the recording as content blocks
// (a header, each recorded step with its selected screenshot), and what to produce.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/session/json_io.h"
#include "pipeline/session/progress.h"
#include "pipeline/session/settings.h"
#include "pipeline/steps.h"

namespace stepquill {

extern const std::string SYSTEM_PROMPT;

// The JSON Schema of a guide that writers are asked to follow.
const Json& guide_schema();

// How many screenshots go to the writer: max_images_local when the local engine comes
// first, else max_images_to_ai.
int64_t _image_budget(const Settings& cfg, const std::string& api_key);

// Positions in `steps` whose screenshot is sent: all when they fit the budget, else the
// first, the last and the rest spread evenly between them (a budget of 1 keeps the first).
std::set<size_t> _pick_image_steps(const std::vector<Step>& steps, int64_t max_imgs);

// The header block and one text block per step, each selected screenshot's image block
// right after its step's text.
Json _step_blocks(const Json& meta, const std::vector<Step>& steps, const std::string& intro,
                  int64_t max_imgs, const Progress& progress);

// The text of a revision request (its closing block).
std::string revision_request(const Json& current_guide, const std::vector<std::string>& prior,
                             const std::string& instruction);

// A fresh guide for a build; the writer's guide, not yet validated. Writer errors pass on.
Json generate_doc(const Json& meta, const std::vector<Step>& steps, const Settings& cfg,
                  const std::string& api_key, const std::string& intro = "",
                  const Progress& progress = print_progress);

// A changed guide for a revision; errors pass on.
Json revise_doc(const Json& meta, const std::vector<Step>& steps, const std::string& intro,
                const Json& current_guide, const std::vector<std::string>& prior,
                const std::string& instruction, const Settings& cfg, const std::string& api_key,
                const Progress& progress = print_progress);

}  // namespace stepquill
