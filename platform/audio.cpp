#include "platform/audio.h"

namespace stepquill::platform {

// The same question on every system: whether a stream opens (the backend says why not).
bool default_input_available(int64_t rate_hz) {
  try {
    open_default_input(rate_hz, [](const float*, size_t, std::chrono::steady_clock::time_point) {})->close();
    return true;
  } catch (const AudioError&) {
    return false;
  }
}

}  // namespace stepquill::platform
