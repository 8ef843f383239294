// Interrupts from the terminal (Ctrl+C) and requests to end (on Linux SIGINT, SIGTERM).
#pragma once

namespace stepquill::platform {

// From now on an interrupt no longer ends the process; it is noted for interrupted().
void watch_interrupts();
bool interrupted();

}  // namespace stepquill::platform
