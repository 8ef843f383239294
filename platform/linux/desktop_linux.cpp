// The backend of this session: X11 programs watch the X server; Wayland programs read the
// input devices and learn the pointer from the screen-cast streams.
#include "platform/desktop.h"
#include "platform/linux/cursor_timeline.h"
#include "platform/linux/evdev_input.h"
#include "platform/linux/portal_screen.h"
#include "platform/linux/session_kind.h"
#include "platform/linux/x11_input.h"
#include "platform/linux/x11_screen.h"

namespace stepquill::platform {

std::unique_ptr<InputListener> make_input_listener() {
  const SessionKind kind = current_session_kind();
  if (kind.server != DisplayServer::Wayland) return make_x11_input_listener();
  return make_evdev_input_listener(
      desktop_keymap_names(kind.desktop == WaylandDesktop::Gnome, kind.desktop == WaylandDesktop::Kde),
      desktop_cursor_timeline());
}

// On Wayland the screen comes from the desktop's screen-cast portal, one session a run,
// whose streams also fill the pointer's timeline.
std::unique_ptr<ScreenGrabber> open_screen_grabber() {
  if (current_session_kind().server != DisplayServer::Wayland) return open_x11_screen_grabber();
  return open_portal_screen_grabber();
}

std::optional<std::string> recording_unavailable() { return session_blocker(current_session_kind()); }

// The X server shows its screen to any client; a Wayland desktop shares it only through
// its portal, once the user has agreed.
std::optional<std::string> prepare_screen() {
  if (current_session_kind().server != DisplayServer::Wayland) return std::nullopt;
  forget_portal_failure();
  try {
    shared_portal_capture();
  } catch (const ScreenError& error) {
    return std::string("Stepquill cannot record the screen: ") + error.what() + ".";
  }
  return std::nullopt;
}

std::optional<std::string> screen_lost() {
  if (current_session_kind().server != DisplayServer::Wayland) return std::nullopt;
  const std::optional<std::string> why = portal_capture_lost();
  if (!why) return std::nullopt;
  return "Screenshots stopped: " + *why + ".";
}

}  // namespace stepquill::platform
