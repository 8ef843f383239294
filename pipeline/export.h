// Where finished guides land for the trainer: "Stepquill Guides" in the home folder,
// each PDF under a file name made from its guide's title.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "pipeline/session/json_io.h"

namespace stepquill {

// The guides folder, created with any missing parents; raises when it cannot be made.
std::filesystem::path guides_dir();

// "Add a contact: quick" -> "Add a contact  quick": runs of characters that file systems
// refuse become one blank; stripped, cut to 80 characters, "Training Guide" when empty.
std::string export_file_stem(const Json& title);

// Copies the PDF into the guides folder as "<stem>.pdf", replacing a file of that name;
// nothing when there is no PDF or the copy fails.
std::optional<std::filesystem::path> export_pdf(const std::optional<std::filesystem::path>& pdf_path,
                                                const Json& title);

}  // namespace stepquill
