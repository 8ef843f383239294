// The progress callback: every stage of a run reports through it, one message at a time.
#pragma once

#include <functional>
#include <string>

namespace stepquill {

using Progress = std::function<void(const std::string& message)>;

// The default: each message on its own line of standard output, flushed at once.
void print_progress(const std::string& message);

}  // namespace stepquill
