#include "pipeline/markup.h"

#include "pipeline/annotate.h"
#include "pipeline/targets.h"

namespace stepquill {

void mark_up_steps(const std::filesystem::path& session_dir, std::vector<Step>& steps, const Settings& cfg,
                   const Progress& progress) {
  if (!cfg.describe_targets()) {
    prepare_targets(session_dir, steps, cfg);  // forgets what the recording said
    return annotate_steps(session_dir, steps, cfg, progress);
  }
  // The control is read from the screenshot before the markup draws on it (and blurs it).
  annotate_steps(session_dir, steps, cfg, progress,
                 [&](Step& step, const RgbImage& shot) { find_target_in_shot(session_dir, step, shot); });
}

}  // namespace stepquill
