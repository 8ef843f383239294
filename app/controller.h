// The host's coordinator: one state machine ("idle", "recording", "paused", "processing",
// "done") driven by one first-in-first-out queue of commands, carried out one at a time by
// the action worker, so that recording, building, revising and dictating never overlap.
//
//   auto controller = Controller::start_up();        // raises StartupError
//   controller->attach_page(page);                     // optional: a window's page
//   controller->start();                               // listeners, action worker, ticker
//   controller->queue("start", "Add a contact");
//
// Readers on other threads (the page's calls, the ticker) see every field whole and never
// wait for a running command.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/capture.h"
#include "app/page.h"
#include "app/services.h"
#include "pipeline/build.h"
#include "pipeline/ocr_cache.h"
#include "pipeline/session/settings.h"

namespace stepquill {

class StartupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Command {
  // "toggle", "start", "stop", "pause", "new", "revise", "retry", "dictate", "recover", and the
  // editor's "save_edits" and the done screen's "export"
  std::string name;
  // the title of "start", the instruction of "revise", the folder name of "recover", the
  // edited guide, the format
  std::string arg;
};

// What the controller records with and builds with; the defaults are the real ones.
struct ControllerOptions {
  CaptureFactory make_capture = &make_engine_capture;
  Services services = Services::system();
};

class Controller {
 public:
  using Options = ControllerOptions;

  // Reads config.json from the resource directory and makes the sessions folder of the
  // application directory; raises StartupError with a message for the user.
  static std::unique_ptr<Controller> start_up(Options options = Options());
  Controller(Settings cfg, const std::filesystem::path& sessions_dir, Options options = Options());
  // Stops the worker and the ticker once the running command is over.
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  void attach_page(std::shared_ptr<Page> page);
  // Starts the global listeners, the action worker and the ticker. Where this desktop
  // cannot be recorded, or its input refuses to be read, the listeners stay off and the
  // reason stands in the warning line; every start is refused with it.
  void start();
  // That reason; none when recording can work.
  std::optional<std::string> recording_blocked() const;

  // Never blocks; the command is carried out later by the action worker.
  void queue(std::string name, std::string arg = "");
  Json snapshot() const;
  std::string state() const;
  const Settings& cfg() const { return cfg_; }

  // Page calls that act at once, on the caller's thread.
  void _open_pdf();
  void _open_folder();
  Json _ai_status();
  // {"ok": ..., "error": why it failed (only then), "line": ..., "has_key": ...}. A key that
  // does not look like an Anthropic key is refused before anything is stored.
  Json _set_api_key(const std::string& key);
  // The guide editor's material: the stored guide, its pictures and image edits.
  Json _editor_material();
  // The speech line with the state of a model download: {"line", "offer", "installing",
  // "done", "total", "note"}; empty line and offer when show_speech_engine is off.
  Json _speech_status();
  // Starts installing the offered Whisper model on a thread of its own, so that recording
  // and building go on meanwhile; does nothing while one installs or when none is offered.
  void _install_model();
  // Why `key` is not worth storing; "" when it is (or is empty, which removes the key).
  static std::string _key_problem(const std::string& key);
  void _shutdown();
  // The system asks the program to end: a recording still open is stopped cleanly (its
  // meta.json written, no build) unless a command is running, and capture ends.
  void _end_for_exit();
  // Closing during a recording, when the trainer chose to throw it away: capture ends and
  // the recording's folder is removed.
  void _discard_recording();
  // No longer offers the recordings that never stopped, for the rest of this run.
  void _dismiss_unfinished();
  // Where the host window now is, so that clicks on it are not recorded.
  void tell_window_rect(const platform::Rect& rect);

  // "m:ss" of whole seconds: 0:00, 0:59, 1:05, 12:34, 75:00.
  static std::string _fmt(double seconds);

  // The engine's callbacks, and the worker's dispatch, public for tests.
  void _on_hotkey(const std::string& name);
  void _on_warn(const std::string& message);
  // Asks whether a microphone is there and shows the answer in the idle view.
  void _probe_microphone();
  void _status(const std::string& message);
  void _handle(const Command& command);
  // While recording (the ticker's): when the desktop has stopped sharing the screen, says
  // so in the warning line and pauses the recording, once.
  void _watch_screen();
  // Waits until the queue is empty and no command runs (tests and the terminal host).
  void wait_until_idle();

 private:
  void _action_worker();
  void _ticker();
  void _do_start(const std::string& title);
  void _do_pause();
  void _do_stop();
  void _do_retry();
  void _do_revise(const std::string& instruction);
  void _do_dictate();
  void _do_save_edits(const std::string& edited);
  void _do_export(const std::string& format);
  void _do_recover(const std::string& folder_name);
  // The folder the last build was of: a recovered recording's, else the engine's last.
  std::filesystem::path _built_dir() const;
  void _begin_processing(const char* proc_title, const char* status);
  // A build or revision with the status line as its progress; an error becomes a failed result.
  BuildResult _run(const std::function<BuildResult(const Progress&)>& run);
  // A failed revision's result that keeps the previous guide's paths to open.
  BuildResult _kept_guide(BuildResult failed, const std::string& instruction) const;
  void _open_quietly(const std::filesystem::path& path);
  void _finish(BuildResult result);
  void _push();
  void _tick_push();
  void _installer(const std::string& model);
  std::shared_ptr<Page> page() const;

  const Settings cfg_;
  const std::filesystem::path sessions_dir_;
  Services services_;

  // Published fields: written by the action worker, read by anyone, each under a short hold.
  mutable std::mutex fields_;
  std::string state_ = "idle", warn_, status_text_, proc_title_ = "Building your guide…";
  std::string mic_line_;  // whether a recording would have a microphone, in plain words
  std::string blocked_;   // why nothing can be recorded here; empty when recording can work
  bool screen_lost_ = false;  // the screen stopped being recorded in this recording
  std::optional<BuildResult> result_;
  bool dictating_ = false;
  // Recordings found at start-up that never stopped (newest first), offered to be finished.
  struct Unfinished {
    std::filesystem::path dir;
    Json title, date;
  };
  std::vector<Unfinished> unfinished_;
  std::optional<std::filesystem::path> recovered_dir_;  // set by a recovery's build

  mutable std::mutex page_lock_;
  std::shared_ptr<Page> page_ = std::make_shared<Page>();

  // Reads each screenshot while the recording goes on (for the secret blur); made before
  // the capture, whose writer feeds it, and so ended after it. None with blur_secrets off.
  std::unique_ptr<ShotReader> shot_reader_;
  std::unique_ptr<Capture> capture_;

  std::mutex queue_lock_;
  std::condition_variable queue_changed_;
  std::deque<Command> queue_;
  bool busy_ = false, stopping_ = false;
  std::thread worker_, ticker_;

  // A model download: its thread, and how far it is (under fields_).
  std::mutex install_lock_;
  std::thread installer_;
  std::atomic<bool> stop_install_{false};
  bool installing_ = false;
  uint64_t install_done_ = 0, install_total_ = 0;
  std::string install_note_;
};

}  // namespace stepquill
