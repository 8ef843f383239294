#include <gio/gio.h>

#include <memory>
#include <string>

#include "platform/shell.h"

namespace stepquill::platform {

void open_in_default_app(const std::filesystem::path& path) {
  std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_path(path.c_str()), &g_object_unref);
  std::unique_ptr<char, decltype(&g_free)> uri(g_file_get_uri(file.get()), &g_free);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.get(), nullptr, &error)) {
    const std::string reason = error ? error->message : "no application for " + path.string();
    if (error) g_error_free(error);
    throw ShellError(reason);
  }
}

}  // namespace stepquill::platform
