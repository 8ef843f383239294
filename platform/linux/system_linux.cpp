#include "platform/system.h"

#include <pwd.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <system_error>
#include <thread>

#include "platform/path_escape.h"

namespace stepquill::platform {

namespace {

const char* non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

}  // namespace

std::filesystem::path executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

std::filesystem::path home_dir() {
  if (const char* home = non_empty_env("HOME")) return home;
  // HOME can be missing under some service managers; the password database still knows.
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

std::filesystem::path user_data_dir() {
  if (const char* data = non_empty_env("XDG_DATA_HOME")) return data;
  return home_dir() / ".local" / "share";
}

int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
  return int(std::max(1u, std::thread::hardware_concurrency()));
}

void lower_this_thread() {
  // The lowest nice value, for this thread alone (Linux gives each thread its own). Not
  // SCHED_IDLE: on a desktop that is never idle the work would never be done.
  setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), 19);
}

LocalTime local_now() {
  timeval now{};
  gettimeofday(&now, nullptr);
  tm parts{};
  localtime_r(&now.tv_sec, &parts);
  return {parts.tm_year + 1900,
          parts.tm_mon + 1,
          parts.tm_mday,
          parts.tm_hour,
          parts.tm_min,
          parts.tm_sec,
          static_cast<int>(now.tv_usec)};
}

}  // namespace stepquill::platform

namespace stepquill::platform {

std::filesystem::path make_temp_dir(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (!mkdtemp(pattern.data())) {
    throw std::filesystem::filesystem_error("cannot make a temporary folder", pattern,
                                            std::error_code(errno, std::generic_category()));
  }
  return pattern;
}

std::string file_uri(const std::filesystem::path& absolute_path) {
  std::string uri = "file://";
  append_path_escaped(uri, absolute_path.native());
  return uri;
}

}  // namespace stepquill::platform

namespace stepquill::platform {

std::filesystem::path user_config_dir() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config) return config;
  return home_dir() / ".config";
}

}  // namespace stepquill::platform

namespace stepquill::platform {

bool set_env(const std::string& name, const std::string& value, bool replace) {
  return setenv(name.c_str(), value.c_str(), replace ? 1 : 0) == 0;
}

}  // namespace stepquill::platform

namespace stepquill::platform {

std::optional<std::string> get_env(const std::string& name) {
  if (const char* value = std::getenv(name.c_str())) return std::string(value);
  return std::nullopt;
}

bool unset_env(const std::string& name) { return unsetenv(name.c_str()) == 0; }

std::vector<std::string> home_variables() { return {"HOME"}; }
std::vector<std::string> temp_variables() { return {"TMPDIR"}; }

std::string program_file_name(const std::string& name) { return name; }

std::filesystem::path utf8_path(std::string_view text) { return std::filesystem::path(text); }

std::string path_utf8(const std::filesystem::path& path) { return path.string(); }

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec) {
  std::filesystem::rename(from, to, ec);
}

}  // namespace stepquill::platform
