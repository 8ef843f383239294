// Xlib's default error handler ends the process; ours notes the error for the caller.
#pragma once

namespace stepquill::platform {

void install_x11_error_handler();
// Whether an X error arrived since the last call (on any connection).
bool take_x11_error();

}  // namespace stepquill::platform
