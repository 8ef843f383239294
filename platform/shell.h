// Opening a file or folder the way the desktop would: in the application the user chose for
// its kind (a PDF viewer, the file manager).
#pragma once

#include <filesystem>
#include <stdexcept>

namespace stepquill::platform {

class ShellError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Hands `path` to its default application and returns; raises ShellError when the desktop
// has none or it cannot be started. Never goes through a shell.
void open_in_default_app(const std::filesystem::path& path);

}  // namespace stepquill::platform
