// The revision run: the guide made again from the same recording, the current guide, every
// earlier change request and a new one. It needs a writer: without one it fails and leaves
// the guide as it was.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "pipeline/build.h"

namespace stepquill {

BuildResult revise_session(const std::filesystem::path& session_dir, const std::string& instruction,
                           const Progress& progress = print_progress);

// The instructions of revisions.jsonl, oldest first; damaged lines and lines without an
// instruction are skipped.
std::vector<std::string> read_revisions(const std::filesystem::path& session_dir);

}  // namespace stepquill
