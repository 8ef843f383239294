// Fonts through fontconfig.
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fonts.h"

namespace stepquill::platform {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

// Every installed font file, listed once per process.
const std::vector<std::filesystem::path>& installed_font_files() {
  static std::vector<std::filesystem::path> files;
  static std::once_flag listed;
  std::call_once(listed, [] {
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
    if (FcFontSet* set = FcFontList(nullptr, pattern, objects)) {
      for (int i = 0; i < set->nfont; ++i) {
        FcChar8* file = nullptr;
        if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch) {
          files.emplace_back(reinterpret_cast<const char*>(file));
        }
      }
      FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
  });
  return files;
}

}  // namespace

std::filesystem::path font_file_named(std::string_view file_name) {
  const std::string wanted = lower(file_name);
  for (const auto& file : installed_font_files()) {
    if (lower(file.filename().string()) == wanted) return file;
  }
  return {};
}

std::filesystem::path font_file_for_family(std::string_view family, bool bold) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(std::string(family).c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  std::filesystem::path found;
  if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
    FcChar8* matched_family = nullptr;
    FcChar8* file = nullptr;
    // fontconfig always answers with its best look-alike; only the family asked for counts.
    if (FcPatternGetString(match, FC_FAMILY, 0, &matched_family) == FcResultMatch &&
        lower(reinterpret_cast<const char*>(matched_family)) == lower(family) &&
        FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
      found = reinterpret_cast<const char*>(file);
    }
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  return found;
}

}  // namespace stepquill::platform
