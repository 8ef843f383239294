// The desktop's input listener and screen grabber for this system.
#pragma once

#include <memory>

#include "platform/input.h"
#include "platform/screen.h"

namespace stepquill::platform {

// A listener of the desktop's mouse buttons and keys; raises InputError on start when the
// desktop cannot be reached.
std::unique_ptr<InputListener> make_input_listener();

// A grabber open on the desktop; raises ScreenError when it cannot be reached.
std::unique_ptr<ScreenGrabber> open_screen_grabber();

}  // namespace stepquill::platform
