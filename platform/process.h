// Child processes, always started from an argument list, never through a shell.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace stepquill::platform {

struct ChildRun {
  bool started = false;
  bool timed_out = false;  // killed at the time limit
  int exit_status = -1;    // when it exited by itself
  std::string error;       // why it did not start
};

// Runs argv[0] (a path) with the rest as its arguments and waits at most `limit`. Standard
// input is empty; standard output and error go to `log` when given, else nowhere. At the
// limit the child and every process it started are killed.
ChildRun run_child(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                   const std::filesystem::path& log = {});

// The first executable called `name` in the search path; empty when there is none.
std::filesystem::path find_on_path(const std::string& name);

// Arguments every headless browser start needs on this system (on Linux, as root,
// Chromium refuses to start without --no-sandbox).
std::vector<std::string> browser_system_arguments();

}  // namespace stepquill::platform
