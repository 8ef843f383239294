// Finding the system's font files.
#pragma once

#include <filesystem>
#include <string_view>

namespace stepquill::platform {

// The installed font file with this file name ("arialbd.ttf"), compared without regard to
// letter case; empty when there is none.
std::filesystem::path font_file_named(std::string_view file_name);

// The file of an installed font of this family ("Liberation Sans"), bold or regular;
// empty when the system has no font of that family (no look-alike is accepted).
std::filesystem::path font_file_for_family(std::string_view family, bool bold);

}  // namespace stepquill::platform
