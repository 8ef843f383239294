// The desktop's input listener and screen grabber for this system.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/input.h"
#include "platform/screen.h"

namespace stepquill::platform {

// A listener of the desktop's mouse buttons and keys; raises InputError on start when the
// desktop cannot be reached.
std::unique_ptr<InputListener> make_input_listener();

// Why nothing can be recorded on this desktop and what to do about it, in words for the
// trainer; none when recording can work. Asked before any recording starts.
std::optional<std::string> recording_unavailable();

// Readies the screen before a recording where the desktop asks the user first (the
// screen-sharing dialog of a Wayland desktop), so that a refusal is known before the
// recording starts rather than at each click: why the screen cannot be recorded, in words
// for the trainer, or none. A failure of an earlier try is forgotten: each call may ask again.
std::optional<std::string> prepare_screen();

// Why the screen stopped being recorded during this run (the desktop ended its sharing), in
// words for the trainer; none while it works.
std::optional<std::string> screen_lost();

// A grabber open on the desktop; raises ScreenError when it cannot be reached.
std::unique_ptr<ScreenGrabber> open_screen_grabber();

}  // namespace stepquill::platform
