// Any text must pass the secret filter without a crash or a hang, and valid UTF-8 must
// come out as valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pipeline/redact.h"
#include "pipeline/session/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string masked = stepquill::redact_secrets(text);
  if (stepquill::is_valid_utf8(text) && !stepquill::is_valid_utf8(masked)) std::abort();
  return 0;
}
