// Where finished guides land for the trainer: "Stepquill Guides" in the home folder.
#pragma once

#include <filesystem>

namespace stepquill {

// The guides folder, created with any missing parents; raises when it cannot be made.
std::filesystem::path guides_dir();

}  // namespace stepquill
