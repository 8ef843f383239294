#include "pipeline/export.h"

#include "pipeline/session/json_io.h"
#include "platform/system.h"

namespace stepquill {

namespace fs = std::filesystem;

fs::path guides_dir() {
  const fs::path dir = platform::home_dir() / "Stepquill Guides";
  std::error_code ec, ignored;
  fs::create_directories(dir, ec);
  if (!fs::is_directory(dir, ignored)) {
    throw FileError("cannot create the guides folder " + dir.string() + ": " +
                    (ec ? ec.message() : "a file of that name is in the way"));
  }
  return dir;
}

}  // namespace stepquill
