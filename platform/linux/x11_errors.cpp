#include "platform/linux/x11_errors.h"

#include <X11/Xlib.h>

#include <atomic>
#include <mutex>

namespace stepquill::platform {

namespace {

std::atomic<bool> had_error{false};

int note_error(Display*, XErrorEvent*) {
  had_error = true;
  return 0;
}

}  // namespace

void install_x11_error_handler() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    XInitThreads();
    XSetErrorHandler(note_error);
  });
}

bool take_x11_error() { return had_error.exchange(false); }

}  // namespace stepquill::platform
