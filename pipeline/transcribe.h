// Narration to timed text for the build run. Never fails its caller: every problem is
// reported through the progress callback and gives an empty transcript.
#pragma once

#include <filesystem>
#include <vector>

#include "pipeline/session/progress.h"
#include "pipeline/session/records.h"
#include "pipeline/session/settings.h"

namespace stepquill {

// Recordings whose audio.wav is smaller than this hold no narration worth transcribing.
inline constexpr std::uintmax_t MIN_NARRATION_BYTES = 2000;

std::vector<Segment> transcribe(const std::filesystem::path& session_dir, const Settings& cfg,
                                const Progress& progress = print_progress);

}  // namespace stepquill
