// The input listener of Wayland sessions, where no program may watch another's input: it
// reads the input devices themselves, through libinput with the seat's devices (so
// touchpad taps and clickpad buttons become clicks as the desktop makes them), or straight
// from /dev/input where libinput cannot open them. Both need root or the 'input' group.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/input.h"
#include "platform/linux/cursor_timeline.h"
#include "platform/linux/evdev_decoder.h"
#include "platform/linux/session_kind.h"

namespace stepquill::platform {

// Said when the devices refuse this user, with what to do (the desktop's own X11 session
// named) and what that means.
std::string input_refused_message(WaylandDesktop desktop);

// Reads the seat's devices from start(). Where the environment variable
// STEPQUILL_INPUT_STREAM names a Unix stream socket, it connects there instead and reads
// that as the one device (evdev records, times on the monotonic clock): the tests of the
// whole recording on a desktop without input devices feed it, and nothing else sets it.
std::unique_ptr<InputListener> make_evdev_input_listener(const KeymapNames& keymap, const CursorTimeline& cursor);

// Reads the event* devices of `folder` straight, without libinput (which knows only the
// system's devices).
std::unique_ptr<InputListener> make_evdev_input_listener_in(const std::string& folder, const KeymapNames& keymap,
                                                            const CursorTimeline& cursor);

// Reads the given descriptors as evdev devices (struct input_event records, times on the
// monotonic clock) and closes them on stop: a socket can stand in for a device.
std::unique_ptr<InputListener> make_evdev_input_listener_on(std::vector<int> device_fds, const KeymapNames& keymap,
                                                            const CursorTimeline& cursor);

}  // namespace stepquill::platform
