// Child processes, always started from an argument list, never through a shell.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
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
// input is empty; standard output and error go to `log` when given, else nowhere. `env`
// entries ("NAME=value") are set for the child over this process's environment. At the
// limit the child and every process it started are killed.
ChildRun run_child(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                   const std::filesystem::path& log = {}, const std::vector<std::string>& env = {});

// A child that runs alongside this process, with a pipe to its standard input; its output
// and errors go nowhere. Released (and killed if still running) when destroyed.
class Child {
 public:
  virtual ~Child() = default;
  // Writes to the child's standard input; false when it cannot (the child has gone).
  virtual bool write_input(const std::string& bytes) = 0;
  // Waits up to `limit` for the child to end; true when it has.
  virtual bool wait_for(std::chrono::milliseconds limit) = 0;
  // Closes the pipe to its standard input: a child reading it sees its end.
  virtual void close_input() = 0;
  // Asks it to end (on Linux SIGTERM), or ends it at once (SIGKILL).
  virtual void terminate() = 0;
  virtual void kill() = 0;
};

// Starts argv[0], looked up in the search path when it is a bare name; raises
// std::runtime_error with the reason when it cannot be started. The child is ended (on
// Linux by SIGKILL) when the thread that started it dies, so it never outlives a crash.
std::unique_ptr<Child> start_child(const std::vector<std::string>& argv);

// The first executable called `name` in the search path; empty when there is none.
std::filesystem::path find_on_path(const std::string& name);

// The Chromium-family browsers (Chrome, Edge, Chromium) installed where this system puts
// them and on the search path, most preferred first.
std::vector<std::filesystem::path> installed_browsers();

// Arguments every headless browser start needs on this system (on Linux, as root,
// Chromium refuses to start without --no-sandbox).
std::vector<std::string> browser_system_arguments();

// Environment entries for a headless browser whose profile is `profile`, so that what it
// makes in the temporary folder goes with that profile (on Linux Chromium puts the folder of
// its single-instance socket in TMPDIR, and leaves it there when it is killed).
std::vector<std::string> browser_environment(const std::filesystem::path& profile);

}  // namespace stepquill::platform
