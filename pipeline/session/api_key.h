// The Anthropic API key: found among several sources, saved or cleared on request, and
// never shown. Callers learn only whether a key exists.
//
// Lookup order: .env in the resource directory (its pairs join the environment unless a
// variable of that name is present), ANTHROPIC_API_KEY, the protected store, api_key.txt
// in the per-user settings folder, api_key.txt in the resource directory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace stepquill {

// The key, or "" when there is none. Raises FileError when .env exists but cannot be read.
std::string load_api_key();

// Stores a non-blank key (trimmed) in the protected store and empties the per-user
// api_key.txt; a blank or missing key clears both. ANTHROPIC_API_KEY is then set to the
// trimmed text. False on any failure, with the environment unchanged.
bool save_api_key(const std::optional<std::string>& key);

// api_key.txt in the per-user settings folder (made when missing).
std::filesystem::path api_key_file();

// The per-user settings folder: $APPDATA/Stepquill when APPDATA is set and not empty,
// else Stepquill in the system's per-user settings folder; made when missing.
std::filesystem::path user_settings_dir();

}  // namespace stepquill
