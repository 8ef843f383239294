// stepquill-record: records one session from a terminal with the capture engine.
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/capture_engine.h"
#include "pipeline/build.h"
#include "pipeline/ocr_cache.h"
#include "pipeline/session/folders.h"
#include "platform/accessibility.h"
#include "platform/console.h"
#include "platform/desktop.h"
#include "platform/instance.h"

namespace {

using namespace stepquill;

constexpr const char* HELP =
    "usage: stepquill-record [--title TEXT] [--build]\n"
    "\n"
    "Records one Stepquill session on this desktop: every click with a screenshot of its\n"
    "monitor, and what you type.\n"
    "\n"
    "  --title TEXT   start recording at once, under this title; without it, press\n"
    "                 Ctrl+Alt+R to start\n"
    "  --build        build the guide of the session when the recording stops\n"
    "  --help         show this text\n"
    "\n"
    "While recording: Ctrl+Alt+P pauses and resumes; Ctrl+Alt+R or Ctrl+C stops.\n"
    "SIGTERM or SIGHUP (a logout) stops the recording too, without building.\n"
    "The session folder goes to the \"sessions\" folder of the application directory\n"
    "(STEPQUILL_APP_DIR overrides it); settings come from config.json.\n";

void say(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

// Hotkeys arrive on the listener's thread; the main loop acts on them.
class Commands {
 public:
  void push(const std::string& command) {
    std::lock_guard<std::mutex> hold(lock_);
    queue_.push_back(command);
  }
  std::optional<std::string> pop() {
    std::lock_guard<std::mutex> hold(lock_);
    if (queue_.empty()) return std::nullopt;
    std::string command = queue_.front();
    queue_.pop_front();
    return command;
  }

 private:
  std::mutex lock_;
  std::deque<std::string> queue_;
};

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> title;
  bool build = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(HELP, stdout);
      return 0;
    } else if (arg == "--build") {
      build = true;
    } else if (arg == "--title" && i + 1 < argc) {
      title = argv[++i];
    } else {
      std::fputs(HELP, stderr);
      return 2;
    }
  }

  try {
    // One recorder or host per application folder: two would answer the same hotkey.
    const auto instance = platform::InstanceLock::try_take(instance_lock_file());
    if (!instance) {
      say("stepquill-record: Stepquill is already running for " + app_dir().string() + "; stop it first.");
      return 1;
    }
    const Settings cfg = load_config();
    const std::filesystem::path sessions = sessions_dir();
    std::filesystem::create_directories(sessions);

    if (const auto why = platform::recording_unavailable()) {
      say("stepquill-record: " + *why);
      return 1;
    }
    Commands commands;
    // Screenshots are read while the recording goes on, so the build after it finds them read.
    std::optional<ShotReader> reader;
    if (cfg.blur_secrets() && ocr_built_in()) reader.emplace();
    CaptureEngine engine(cfg, sessions,
                         {[&](const std::string& hotkey) { commands.push(hotkey); }, say, say,
                          [&](const std::filesystem::path& dir, const std::string& shot) {
                            if (reader) reader->add(dir, shot);
                          }},
                         platform::make_input_listener(), [] { return platform::open_screen_grabber(); },
                         &ActiveClock::Clock::now, &platform::open_default_input, &platform::make_element_locator);
    platform::watch_interrupts();
    engine.start_listeners();

    // A desktop that asks before it shares the screen is asked before the recording starts;
    // refused, nothing starts.
    bool screen_lost = false;
    const auto start = [&](const std::string& name) {
      if (const auto why = platform::prepare_screen()) {
        say("stepquill-record: " + *why);
        return false;
      }
      screen_lost = false;
      say("Recording to " + engine.start_session(name).string() + " — Ctrl+Alt+P pauses, Ctrl+Alt+R or Ctrl+C stops.");
      return true;
    };
    if (title) {
      if (!start(*title)) return 1;
    } else {
      say("Press Ctrl+Alt+R to start recording (Ctrl+C quits).");
    }

    std::optional<std::filesystem::path> recorded;
    while (!recorded) {
      if (platform::interrupted()) {
        if (!engine.in_session()) return 0;
        recorded = engine.stop_session().first;
        break;
      }
      if (!screen_lost && engine.in_session()) {
        if (const auto why = platform::screen_lost()) {
          // Clicks would get no screenshot from now on, so no step.
          screen_lost = true;
          engine.pause();
          say(*why + " Paused: Ctrl+Alt+R or Ctrl+C stops and keeps what was recorded.");
        }
      }
      const auto command = commands.pop();
      if (!command) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
      } else if (*command == "toggle") {
        if (engine.in_session()) {
          recorded = engine.stop_session().first;
        } else {
          start(title.value_or(""));
        }
      } else if (*command == "pause" && engine.in_session() && !screen_lost) {
        if (engine.pause()) {
          say("Paused — Ctrl+Alt+P resumes.");
        } else if (engine.resume()) {
          say("Recording again.");
        }
      }
    }
    engine.shutdown();
    std::printf("%s\n", recorded->string().c_str());
    std::fflush(stdout);
    // Asked to end by the system, there is no time for a build: the folder is complete and
    // builds later with `pipeline`.
    if (build && !platform::asked_to_end()) {
      const BuildResult result = process_session(*recorded, print_progress);
      std::printf("%s\n", to_indented_json(result.to_json(), Escaping::Ascii).c_str());
    }
    return 0;
  } catch (const std::exception& error) {
    say(std::string("stepquill-record: ") + error.what());
    return 1;
  }
}
