// Fonts from the Windows fonts folders, and DirectWrite to find a family's file.
#include <dwrite.h>
#include <shlobj.h>
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <mutex>
#include <vector>

#include "platform/fonts.h"
#include "platform/system.h"
#include "platform/windows/wide.h"

namespace stepquill::platform {

namespace {

std::wstring lower(std::wstring text) {
  for (auto& c : text) c = wchar_t(std::towlower(c));
  return text;
}

// The system's fonts folder, then the one of fonts this user installed (Windows 10 1809 on).
std::vector<std::filesystem::path> font_folders() {
  std::vector<std::filesystem::path> folders;
  wchar_t* path = nullptr;
  if (SHGetKnownFolderPath(FOLDERID_Fonts, 0, nullptr, &path) == S_OK) folders.emplace_back(path);
  CoTaskMemFree(path);
  if (folders.empty()) {
    if (auto windows = get_env("WINDIR")) folders.push_back(utf8_path(*windows) / "Fonts");
  }
  folders.push_back(user_data_dir() / "Microsoft" / "Windows" / "Fonts");
  return folders;
}

template <class T>
struct Com {
  T* p = nullptr;
  ~Com() {
    if (p) p->Release();
  }
  T** out() { return &p; }
  T* operator->() const { return p; }
};

// The file behind the first face DirectWrite matches for the family and weight.
std::filesystem::path direct_write_file(const std::wstring& family, bool bold) {
  Com<IDWriteFactory> factory;
  if (FAILED(DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory),
                                 reinterpret_cast<IUnknown**>(factory.out())))) {
    return {};
  }
  Com<IDWriteFontCollection> collection;
  if (FAILED(factory->GetSystemFontCollection(collection.out(), FALSE))) return {};
  UINT32 index = 0;
  BOOL exists = FALSE;
  // Only the family asked for counts, never a look-alike.
  if (FAILED(collection->FindFamilyName(family.c_str(), &index, &exists)) || !exists) return {};
  Com<IDWriteFontFamily> font_family;
  if (FAILED(collection->GetFontFamily(index, font_family.out()))) return {};
  Com<IDWriteFont> font;
  if (FAILED(font_family->GetFirstMatchingFont(bold ? DWRITE_FONT_WEIGHT_BOLD : DWRITE_FONT_WEIGHT_NORMAL,
                                               DWRITE_FONT_STRETCH_NORMAL, DWRITE_FONT_STYLE_NORMAL, font.out()))) {
    return {};
  }
  Com<IDWriteFontFace> face;
  if (FAILED(font->CreateFontFace(face.out()))) return {};
  UINT32 files = 1;
  Com<IDWriteFontFile> file;
  if (FAILED(face->GetFiles(&files, file.out())) || !file.p) return {};
  const void* key = nullptr;
  UINT32 key_size = 0;
  Com<IDWriteFontFileLoader> loader;
  if (FAILED(file->GetReferenceKey(&key, &key_size)) || FAILED(file->GetLoader(loader.out()))) return {};
  Com<IDWriteLocalFontFileLoader> local;
  if (FAILED(loader->QueryInterface(__uuidof(IDWriteLocalFontFileLoader), reinterpret_cast<void**>(local.out())))) {
    return {};
  }
  UINT32 length = 0;
  if (FAILED(local->GetFilePathLengthFromKey(key, key_size, &length))) return {};
  std::wstring path(length + 1, L'\0');
  if (FAILED(local->GetFilePathFromKey(key, key_size, path.data(), length + 1))) return {};
  path.resize(length);
  return std::filesystem::path(path);
}

}  // namespace

std::filesystem::path font_file_named(std::string_view file_name) {
  const std::wstring wanted = lower(to_wide(file_name));
  for (const auto& folder : font_folders()) {
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
      if (lower(it->path().filename().native()) == wanted) return it->path();
    }
  }
  return {};
}

std::filesystem::path font_file_for_family(std::string_view family, bool bold) {
  // Screenshots are marked up on several threads at once, and Wine's DirectWrite crashed
  // when asked from two of them; one answer per family and weight is kept.
  static std::mutex lock;
  static std::map<std::pair<std::wstring, bool>, std::filesystem::path> known;
  const std::lock_guard<std::mutex> hold(lock);
  const auto key = std::make_pair(to_wide(family), bold);
  const auto found = known.find(key);
  if (found != known.end()) return found->second;
  return known[key] = direct_write_file(key.first, bold);
}

}  // namespace stepquill::platform
