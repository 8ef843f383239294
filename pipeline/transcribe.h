// Narration to timed text, by running the transcription worker program. Never fails its
// caller: every problem is reported through the progress callback and gives an empty
// transcript (or text).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/session/json_io.h"
#include "pipeline/session/progress.h"
#include "pipeline/session/records.h"
#include "pipeline/session/settings.h"

namespace stepquill {

// Recordings whose audio.wav is smaller than this hold no narration worth transcribing.
inline constexpr std::uintmax_t MIN_NARRATION_BYTES = 2000;

// audio.wav of a session folder to transcript.json (the worker's console in transcribe.log).
std::vector<Segment> transcribe(const std::filesystem::path& session_dir, const Settings& cfg,
                                const Progress& progress = print_progress);

// A dictated instruction to one line of text; its transcript goes to "<wav>.json".
std::string transcribe_file(const std::filesystem::path& wav, const Settings& cfg,
                            const Progress& progress = print_progress);

// The worker's output read back as it is, or null when there is none to read.
Json _run_transcribe(const std::filesystem::path& wav, const std::filesystem::path& out, const Settings& cfg,
                     const Progress& progress, const std::optional<std::filesystem::path>& log);

// The worker program to run: `whisper_runtime`, else the worker beside this program when
// its probe passes, else `legacy_whisper_runtime`; empty when none will do.
std::filesystem::path _pick_whisper_runtime(const Settings& cfg);
// Whether `runtime --probe` exits with status 0 within the probe's time limit.
bool _runtime_has_speech_engine(const std::filesystem::path& runtime);

// How long the worker and its probe may run; tests shorten them.
struct TranscribeLimits {
  std::chrono::milliseconds worker{600'000}, probe{60'000};
};
void set_transcribe_limits(const TranscribeLimits& limits);

}  // namespace stepquill
