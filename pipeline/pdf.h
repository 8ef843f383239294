// Printing guide.html to guide.pdf with a headless Chromium-family browser.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "pipeline/session/progress.h"
#include "pipeline/session/settings.h"

namespace stepquill {

inline constexpr std::chrono::seconds PRINT_TIME_LIMIT{120};

// The browser to print with: `browser`, else `browser_fallback`, when it names an existing
// file; when both are unset, the first of the usual Chromium-family names on the search
// path. Empty when there is none.
std::filesystem::path choose_browser(const Settings& cfg);

// Prints the page and returns the PDF made (guide.pdf, guide_updated.pdf or, last,
// guide.building.pdf), or nothing; reports through `progress`. Only a failure to make the
// temporary browser profile is raised.
std::optional<std::filesystem::path> print_pdf(const std::filesystem::path& html_path,
                                               const Settings& cfg,
                                               const Progress& progress = print_progress,
                                               std::chrono::milliseconds limit = PRINT_TIME_LIMIT);

}  // namespace stepquill
