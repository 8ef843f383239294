#include <shlobj.h>
#include <windows.h>

#include <bit>
#include <cstdlib>
#include <random>

#include "platform/path_escape.h"
#include "platform/system.h"
#include "platform/windows/wide.h"

namespace stepquill::platform {

namespace {

std::optional<std::filesystem::path> non_empty_env_path(const char* name) {
  const auto value = get_env(name);
  if (!value || value->empty()) return std::nullopt;
  return utf8_path(*value);
}

std::filesystem::path known_folder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  std::filesystem::path found;
  if (SHGetKnownFolderPath(id, 0, nullptr, &path) == S_OK) found = path;
  CoTaskMemFree(path);
  return found;
}

}  // namespace

std::filesystem::path executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::filesystem::path home_dir() {
  if (auto profile = non_empty_env_path("USERPROFILE")) return *profile;
  if (auto found = known_folder(FOLDERID_Profile); !found.empty()) return found;
  return "C:\\";
}

std::filesystem::path user_data_dir() {
  if (auto local = non_empty_env_path("LOCALAPPDATA")) return *local;
  if (auto found = known_folder(FOLDERID_LocalAppData); !found.empty()) return found;
  return home_dir() / "AppData" / "Local";
}

std::filesystem::path user_config_dir() {
  // The roaming settings folder; without APPDATA the home folder stands in for it.
  if (auto roaming = non_empty_env_path("APPDATA")) return *roaming;
  return home_dir();
}

int usable_cores() {
  DWORD_PTR process_mask = 0, system_mask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) && process_mask) {
    return std::popcount(uint64_t(process_mask));
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return std::max<int>(1, int(info.dwNumberOfProcessors));
}

void lower_this_thread() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE); }

LocalTime local_now() {
  FILETIME now, local;
  GetSystemTimePreciseAsFileTime(&now);
  FileTimeToLocalFileTime(&now, &local);
  SYSTEMTIME parts;
  FileTimeToSystemTime(&local, &parts);
  const uint64_t ticks = (uint64_t(local.dwHighDateTime) << 32) | local.dwLowDateTime;  // 100 ns
  return {parts.wYear, parts.wMonth, parts.wDay, parts.wHour, parts.wMinute, parts.wSecond,
          int((ticks / 10) % 1000000)};
}

std::filesystem::path make_temp_dir(const std::string& prefix) {
  wchar_t folder[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  const std::filesystem::path base = length ? std::filesystem::path(folder) : std::filesystem::temp_directory_path();
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[16];
    std::snprintf(name, sizeof name, "%08x", unsigned(random()));
    const std::filesystem::path candidate = base / utf8_path(prefix + name);
    if (CreateDirectoryW(candidate.c_str(), nullptr)) return candidate;
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::filesystem::filesystem_error("cannot make a temporary folder", base,
                                          std::error_code(int(GetLastError()), std::system_category()));
}

std::string file_uri(const std::filesystem::path& absolute_path) {
  std::string text = path_utf8(absolute_path);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  std::string uri = "file://";
  size_t from = 0;
  // A drive path gets a third slash, and its drive's colon stays as it is.
  if (text.size() >= 2 && text[1] == ':') {
    uri += '/';
    uri += text.substr(0, 2);
    from = 2;
  }
  append_path_escaped(uri, std::string_view(text).substr(from));
  return uri;
}

// The system's environment is the one children inherit and get_env reads; the C runtime's
// copy, which std::getenv reads, follows it (it cannot hold an empty value).
bool set_env(const std::string& name, const std::string& value, bool replace) {
  if (!replace && get_env(name)) return true;
  const std::wstring wide_name = to_wide(name), wide_value = to_wide(value);
  // The runtime first: given an empty value it removes the system's variable as well.
  _wputenv_s(wide_name.c_str(), wide_value.c_str());
  return SetEnvironmentVariableW(wide_name.c_str(), wide_value.c_str());
}

std::optional<std::string> get_env(const std::string& name) {
  const std::wstring wide_name = to_wide(name);
  SetLastError(ERROR_SUCCESS);
  const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  value.resize(length);
  return from_wide(value);
}

std::vector<std::string> home_variables() { return {"USERPROFILE"}; }
std::vector<std::string> temp_variables() { return {"TMP", "TEMP"}; }

bool unset_env(const std::string& name) {
  const std::wstring wide_name = to_wide(name);
  _wputenv_s(wide_name.c_str(), L"");
  return SetEnvironmentVariableW(wide_name.c_str(), nullptr) || GetLastError() == ERROR_ENVVAR_NOT_FOUND;
}

std::string program_file_name(const std::string& name) { return name + ".exe"; }

std::filesystem::path utf8_path(std::string_view text) { return std::filesystem::path(to_wide(text)); }

std::string path_utf8(const std::filesystem::path& path) { return from_wide(path.native()); }

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ec.clear();
  } else {
    ec = std::error_code(int(GetLastError()), std::system_category());
  }
}

}  // namespace stepquill::platform
