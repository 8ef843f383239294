#include "pipeline/pdf.h"

#include <chrono>
#include <fstream>

#include "platform/process.h"
#include "platform/system.h"

namespace stepquill {

namespace fs = std::filesystem;

namespace {

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// A browser exits 0 even when it printed nothing; only a real PDF counts.
bool is_pdf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char head[4] = {};
  return in.read(head, 4) && std::string_view(head, 4) == "%PDF";
}

bool rename_over(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  platform::replace_file(from, to, ec);
  return !ec;
}

constexpr const char* PROFILE_PREFIX = "pb_chrome_";

// Profiles that printers killed before they could remove them (a print never outlives its
// time limit, so one untouched for an hour is nobody's); links and others' folders stay.
void remove_stale_profiles(const fs::path& temp) {
  const auto stale_before = fs::file_time_type::clock::now() - std::chrono::hours(1);
  std::error_code ec;
  for (fs::directory_iterator entry(temp, ec), end; !ec && entry != end; entry.increment(ec)) {
    std::error_code ignored;
    if (entry->path().filename().string().rfind(PROFILE_PREFIX, 0) != 0) continue;
    if (!fs::is_directory(entry->symlink_status(ignored))) continue;
    const auto written = fs::last_write_time(entry->path(), ignored);
    if (!ignored && written < stale_before) fs::remove_all(entry->path(), ignored);
  }
}

}  // namespace

fs::path choose_browser(const Settings& cfg) {
  const auto browser = cfg.browser();
  const auto fallback = cfg.browser_fallback();
  for (const auto& candidate : {browser, fallback}) {
    if (candidate && file_exists(platform::utf8_path(*candidate))) return platform::utf8_path(*candidate);
  }
  if (!browser && !fallback) {
    if (const auto found = platform::installed_browsers(); !found.empty()) return found.front();
  }
  return {};
}

std::optional<fs::path> print_pdf(const fs::path& html_path, const Settings& cfg,
                                  const Progress& progress, std::chrono::milliseconds limit) {
  const fs::path html = fs::absolute(html_path);
  const fs::path folder = html.parent_path();
  const fs::path building = folder / "guide.building.pdf";

  const fs::path browser = choose_browser(cfg);
  if (browser.empty()) {
    progress("No Chrome/Edge found for PDF — the HTML guide is still saved.");
    return std::nullopt;
  }
  std::error_code ignored;
  fs::remove(building, ignored);

  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(html, ec);
  const std::string address = platform::file_uri(ec ? html : resolved);
  const fs::path profile = platform::make_temp_dir(PROFILE_PREFIX);
  remove_stale_profiles(profile.parent_path());

  std::vector<std::string> argv = {platform::path_utf8(browser), "--headless=new", "--disable-gpu",
                                   "--no-first-run", "--no-pdf-header-footer",
                                   "--disable-background-networking", "--disable-component-update",
                                   "--disable-sync"};
  for (auto& arg : platform::browser_system_arguments()) argv.push_back(arg);
  argv.push_back("--user-data-dir=" + platform::path_utf8(profile));
  argv.push_back("--print-to-pdf=" + platform::path_utf8(building));
  argv.push_back(address);

  progress("Rendering the PDF…");
  const platform::ChildRun run = platform::run_child(argv, limit, {}, platform::browser_environment(profile));
  fs::remove_all(profile, ignored);
  if (!run.started || run.timed_out) {
    const std::string why =
        run.timed_out ? "the browser did not finish within " +
                            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                            " s"
                      : run.error;
    progress("PDF render failed (" + why + "); HTML guide is still saved.");
    return std::nullopt;
  }

  if (!file_exists(building) || !is_pdf(building)) {
    fs::remove(building, ignored);
    progress("PDF render produced no file; HTML guide is still saved.");
    return std::nullopt;
  }
  if (const fs::path target = folder / "guide.pdf"; rename_over(building, target)) return target;
  if (const fs::path second = folder / "guide_updated.pdf"; rename_over(building, second)) {
    progress(
        "Your guide.pdf was open, so I saved the updated one as guide_updated.pdf — close the old "
        "PDF (or just open guide_updated.pdf).");
    return second;
  }
  progress("Couldn't write the PDF (is it open?). Close it and try again.");
  if (file_exists(building)) return building;
  return std::nullopt;
}

}  // namespace stepquill
