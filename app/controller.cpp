#include "app/controller.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>

#include "pipeline/session/folders.h"
#include "pipeline/session/recovery.h"
#include "pipeline/session/text.h"
#include "platform/input.h"

namespace stepquill {

namespace fs = std::filesystem;

namespace {

constexpr auto TICK = std::chrono::milliseconds(250);

bool recording_or_paused(const std::string& state) { return state == "recording" || state == "paused"; }

}  // namespace

std::unique_ptr<Controller> Controller::start_up(Options options) {
  Settings cfg = [] {
    try {
      return load_config();
    } catch (const std::exception& error) {
      throw StartupError(std::string("Stepquill cannot start: ") + error.what());
    }
  }();
  const fs::path sessions = sessions_dir();
  std::error_code ec;
  fs::create_directories(sessions, ec);
  if (ec || !fs::is_directory(sessions))
    throw StartupError("Stepquill cannot start: the sessions folder " + sessions.string() + " cannot be made" +
                       (ec ? " (" + ec.message() + ")" : ""));
  return std::make_unique<Controller>(std::move(cfg), sessions, std::move(options));
}

Controller::Controller(Settings cfg, const fs::path& sessions_dir, Options options)
    : cfg_(std::move(cfg)), sessions_dir_(sessions_dir), services_(std::move(options.services)) {
  // Settings mistakes are said at once: on the terminal, and in the warning line until a recording starts.
  for (const std::string& warning : cfg_.warnings()) {
    std::cerr << warning << std::endl;
    warn_ = warn_.empty() ? warning : warn_ + "   " + warning;
  }
  for (const fs::path& dir : unfinished_sessions(sessions_dir_)) {
    const Json meta = recovered_meta(dir).value_or(Json::object());
    unfinished_.push_back({dir, meta.value("title", Json("")), meta.value("date", Json(""))});
  }
  if (cfg_.blur_secrets() && ocr_built_in()) shot_reader_ = std::make_unique<ShotReader>();
  capture_ = options.make_capture(cfg_, sessions_dir,
                                  EngineCallbacks{[this](const std::string& h) { _on_hotkey(h); },
                                                  [this](const std::string& w) { _on_warn(w); },
                                                  [this](const std::string& p) { _status(p); },
                                                  [this](const fs::path& dir, const std::string& shot) {
                                                    if (shot_reader_) shot_reader_->add(dir, shot);
                                                  }});
}

Controller::~Controller() {
  {
    std::lock_guard<std::mutex> hold(queue_lock_);
    stopping_ = true;
  }
  queue_changed_.notify_all();
  stop_install_ = true;
  if (worker_.joinable()) worker_.join();
  if (ticker_.joinable()) ticker_.join();
  std::lock_guard<std::mutex> hold(install_lock_);
  if (installer_.joinable()) installer_.join();
}

void Controller::attach_page(std::shared_ptr<Page> page) {
  std::lock_guard<std::mutex> hold(page_lock_);
  page_ = page ? std::move(page) : std::make_shared<Page>();
}

std::shared_ptr<Page> Controller::page() const {
  std::lock_guard<std::mutex> hold(page_lock_);
  return page_;
}

void Controller::start() {
  queue("probe_microphone");  // first on the worker, so the window is not kept waiting
  std::string why = services_.recording_unavailable ? services_.recording_unavailable().value_or("") : "";
  if (why.empty()) {
    try {
      capture_->start_listeners();
    } catch (const platform::InputError& error) {
      why = error.what();
    }
  }
  if (!why.empty()) {
    // Said before any recording starts, and where the trainer looks: the window's warning line.
    std::cerr << why << std::endl;
    std::lock_guard<std::mutex> hold(fields_);
    blocked_ = why;
    warn_ = warn_.empty() ? why : why + "   " + warn_;
  }
  worker_ = std::thread([this] { _action_worker(); });
  ticker_ = std::thread([this] { _ticker(); });
}

// ---- the queue and the worker

void Controller::queue(std::string name, std::string arg) {
  {
    std::lock_guard<std::mutex> hold(queue_lock_);
    queue_.push_back({std::move(name), std::move(arg)});
  }
  queue_changed_.notify_all();
}

void Controller::wait_until_idle() {
  std::unique_lock<std::mutex> hold(queue_lock_);
  queue_changed_.wait(hold, [this] { return (queue_.empty() && !busy_) || stopping_; });
}

void Controller::_action_worker() {
  for (;;) {
    Command command;
    {
      std::unique_lock<std::mutex> hold(queue_lock_);
      queue_changed_.wait(hold, [this] { return !queue_.empty() || stopping_; });
      if (stopping_) return;
      command = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
    }
    try {
      _handle(command);
    } catch (const std::exception& error) {
      _status(std::string("(error: ") + error.what() + ")");
    } catch (...) {
      _status("(error: unknown error)");
    }
    {
      std::lock_guard<std::mutex> hold(queue_lock_);
      busy_ = false;
    }
    queue_changed_.notify_all();
  }
}

void Controller::_ticker() {
  bool told_rect = false;  // whether the engine holds a rectangle of the window
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(queue_lock_);
      if (queue_changed_.wait_for(hold, TICK, [this] { return stopping_; })) return;
    }
    const std::shared_ptr<Page> shown = page();
    if (!shown->loaded()) continue;
    try {
      if (recording_or_paused(state())) {
        _watch_screen();
        _tick_push();
      }
      if (const auto rect = shown->window_rect()) {
        capture_->set_window_rect(double(rect->left), double(rect->top), double(rect->width), double(rect->height));
        told_rect = true;
      } else if (told_rect) {
        // Minimised: clicks where the window stood are the trainer's, and its place in the
        // screenshots is no longer covered.
        capture_->clear_window_rect();
        told_rect = false;
      }
    } catch (const std::exception&) {
      // The next round tries again.
    }
  }
}

// The desktop may end its screen sharing during a recording (the user revoked it, or the
// desktop's part died). Clicks would then get no screenshot, and so no step: the recording
// is paused, and the warning line says why and what to do; stopping keeps what was recorded.
void Controller::_watch_screen() {
  if (!services_.screen_lost) return;
  {
    std::lock_guard<std::mutex> hold(fields_);
    if (screen_lost_) return;
  }
  const std::optional<std::string> why = services_.screen_lost();
  if (!why) return;
  const std::string line = *why +
                           " The recording is paused: stop it to build the guide of what was recorded; a new "
                           "recording asks to share the screen again.";
  std::cerr << line << std::endl;
  {
    std::lock_guard<std::mutex> hold(fields_);
    screen_lost_ = true;
    warn_ = warn_.empty() ? line : warn_ + "   " + line;
  }
  queue("screen_lost");
}

// ---- dispatch

void Controller::_handle(const Command& command) {
  const std::string now = state();
  const std::string& name = command.name;
  if (name == "toggle") {
    if (now == "idle" || now == "done") {
      _do_start(page()->read_title());
    } else if (recording_or_paused(now)) {
      _do_stop();
    }
  } else if (name == "start") {
    if (now == "idle" || now == "done") _do_start(command.arg);
  } else if (name == "stop") {
    if (recording_or_paused(now)) _do_stop();
  } else if (name == "pause") {
    if (recording_or_paused(now)) _do_pause();
  } else if (name == "screen_lost") {
    if (now == "recording") _do_pause();
  } else if (name == "new") {
    {
      std::lock_guard<std::mutex> hold(fields_);
      state_ = "idle";
      result_.reset();
      warn_ = blocked_;
      status_text_.clear();
    }
    _probe_microphone();
  } else if (name == "probe_microphone") {
    _probe_microphone();
  } else if (name == "revise") {
    _do_revise(command.arg);
  } else if (name == "retry") {
    _do_retry();
  } else if (name == "dictate") {
    _do_dictate();
  } else if (name == "save_edits") {
    _do_save_edits(command.arg);
  } else if (name == "export") {
    _do_export(command.arg);
  } else if (name == "recover") {
    _do_recover(command.arg);
  }
}

void Controller::_probe_microphone() {
  std::string line;
  if (services_.microphone_available) {
    line = services_.microphone_available(cfg_)
               ? "Microphone ready: what you say while you work is written into the guide."
               : "No microphone found: recordings will have your clicks and typing, but no narration.";
  }
  {
    std::lock_guard<std::mutex> hold(fields_);
    mic_line_ = line;
  }
  _push();
}

std::optional<std::string> Controller::recording_blocked() const {
  std::lock_guard<std::mutex> hold(fields_);
  return blocked_.empty() ? std::nullopt : std::optional<std::string>(blocked_);
}

void Controller::_do_start(const std::string& title) {
  if (const auto why = recording_blocked()) {
    // Nothing would be recorded, or only wrongly: no session rather than an empty one.
    _status(*why);
    _push();
    return;
  }
  {
    std::lock_guard<std::mutex> hold(fields_);
    warn_.clear();
    recovered_dir_.reset();
    screen_lost_ = false;
  }
  // The desktop's own dialog, where it shows one, tells the trainer what is being waited for.
  if (const auto why = services_.prepare_screen ? services_.prepare_screen() : std::nullopt) {
    // Refused before the recording starts, where the trainer looks; the next start asks again.
    std::cerr << *why << std::endl;
    {
      std::lock_guard<std::mutex> hold(fields_);
      warn_ = *why;
      status_text_.clear();
    }
    _push();
    return;
  }
  {
    std::lock_guard<std::mutex> hold(fields_);
    status_text_.clear();
  }
  capture_->start_session(title);
  {
    std::lock_guard<std::mutex> hold(fields_);
    state_ = "recording";
  }
  _push();
}

void Controller::_do_pause() {
  const std::string now = state();
  bool lost = false;
  {
    std::lock_guard<std::mutex> hold(fields_);
    lost = screen_lost_;
  }
  // Resumed, it would record typing and speech for clicks that get no screenshot.
  if (now == "paused" && lost) return;
  const bool changed = now == "recording" ? capture_->pause() : capture_->resume();
  if (!changed) return;
  {
    std::lock_guard<std::mutex> hold(fields_);
    state_ = now == "recording" ? "paused" : "recording";
  }
  _push();
}

void Controller::_begin_processing(const char* proc_title, const char* status) {
  {
    std::lock_guard<std::mutex> hold(fields_);
    state_ = "processing";
    proc_title_ = proc_title;
    status_text_ = status;
  }
  _push();
}

void Controller::_finish(BuildResult result) {
  {
    std::lock_guard<std::mutex> hold(fields_);
    result_ = std::move(result);
    state_ = "done";
    status_text_.clear();
  }
  _push();
}

BuildResult Controller::_run(const std::function<BuildResult(const Progress&)>& run) {
  try {
    return run([this](const std::string& m) { _status(m); });
  } catch (const std::exception& error) {
    return BuildResult::failure(error.what());
  }
}

void Controller::_do_stop() {
  _begin_processing("Building your guide…", "Saving the recording…");
  // Not guarded: a failed stop stays in "processing" with the error in the status line.
  const fs::path dir = capture_->stop_session();
  _finish(_run([&](const Progress& progress) { return services_.process_session(dir, progress); }));
}

fs::path Controller::_built_dir() const {
  {
    std::lock_guard<std::mutex> hold(fields_);
    if (recovered_dir_) return *recovered_dir_;
  }
  return capture_->session_dir();
}

void Controller::_do_recover(const std::string& folder_name) {
  const std::string now = state();
  if (now != "idle" && now != "done") return;
  fs::path dir;
  {
    std::lock_guard<std::mutex> hold(fields_);
    const auto found = std::find_if(unfinished_.begin(), unfinished_.end(),
                                    [&](const Unfinished& u) { return u.dir.filename() == folder_name; });
    if (found == unfinished_.end()) return;
    dir = found->dir;
    unfinished_.erase(found);
    recovered_dir_ = dir;
  }
  _begin_processing("Building your guide…", "Finishing the unfinished recording…");
  _finish(_run([&](const Progress& progress) {
    finish_unfinished_session(dir);
    return services_.process_session(dir, progress);
  }));
}

void Controller::_do_retry() {
  const fs::path dir = _built_dir();
  if (dir.empty()) return;
  std::string failed_request;
  {
    std::lock_guard<std::mutex> hold(fields_);
    if (result_ && result_->unchanged) failed_request = result_->request;
  }
  // After a failed revision the guide still stands: trying again means the revision.
  if (!failed_request.empty() && state() == "done") return _do_revise(failed_request);
  _begin_processing("Building your guide…", "Reprocessing the recording…");
  _finish(_run([&](const Progress& progress) { return services_.process_session(dir, progress); }));
}

void Controller::_do_revise(const std::string& instruction) {
  const std::string text = trimmed(instruction);
  if (state() != "done" || text.empty()) return;
  _begin_processing("Updating the guide…", "Updating the guide…");
  BuildResult result = _run([&](const Progress& progress) {
    return services_.revise_session(_built_dir(), text, progress);
  });
  if (result.ok) {
    result.revised = true;
  } else {
    result = _kept_guide(std::move(result), text);
  }
  _finish(std::move(result));
}

void Controller::_do_save_edits(const std::string& edited) {
  if (state() != "done") return;
  _begin_processing("Saving your changes…", "Saving your changes…");
  const Json record = parse_json_or_null(edited);
  BuildResult result = _run([&](const Progress& progress) {
    return services_.save_edited_guide(_built_dir(), record, progress);
  });
  // A refused save leaves the guide as it was; the editor still holds the changes.
  if (!result.ok) result = _kept_guide(std::move(result), "");
  _finish(std::move(result));
}

void Controller::_do_export(const std::string& format) {
  if (state() != "done") return;
  _begin_processing("Exporting your guide…", "Exporting your guide…");
  Json done;
  try {
    done = services_.export_guide(_built_dir(), format, [this](const std::string& m) { _status(m); });
  } catch (const std::exception& error) {
    done = Json{{"ok", false}, {"reason", error.what()}};
  }
  const bool ok = done.value("ok", false);
  {
    std::lock_guard<std::mutex> hold(fields_);
    state_ = "done";  // the guide itself, and so the result, is as it was
    status_text_ = ok ? "Exported to your guides folder: " + fs::path(string_member(done, "shared")).filename().string()
                      : "The export failed: " + string_member(done, "reason");
  }
  _push();
}

Json Controller::_editor_material() {
  const fs::path dir = _built_dir();
  if (dir.empty()) return Json{{"ok", false}, {"reason", "there is no recording to edit yet"}};
  try {
    return services_.editor_material(dir);
  } catch (const std::exception& error) {
    return Json{{"ok", false}, {"reason", error.what()}};
  }
}

BuildResult Controller::_kept_guide(BuildResult failed, const std::string& instruction) const {
  std::optional<BuildResult> previous;
  {
    std::lock_guard<std::mutex> hold(fields_);
    previous = result_;
  }
  // A revision writes nothing before its writer has answered, so the last guide is still
  // the one on disk; without one there is nothing to keep.
  if (!previous || !(previous->ok || previous->unchanged)) return failed;
  BuildResult kept = std::move(*previous);
  kept.ok = false;
  kept.reason = std::move(failed.reason);
  kept.revised = false;
  kept.unchanged = true;
  kept.request = instruction;
  return kept;
}

void Controller::_do_dictate() {
  if (state() != "done") return;
  bool dictating;
  {
    std::lock_guard<std::mutex> hold(fields_);
    dictating = dictating_;
  }
  if (!dictating) {
    if (!capture_->start_dictation()) return;  // the engine has shown "(mic error: …)"
    {
      std::lock_guard<std::mutex> hold(fields_);
      dictating_ = true;
    }
    page()->set_dictating(Page::Dictation::Recording);
    return;
  }
  {
    std::lock_guard<std::mutex> hold(fields_);
    dictating_ = false;
  }
  page()->set_dictating(Page::Dictation::Transcribing);
  std::string text;
  try {
    if (const auto wav = capture_->stop_dictation()) text = services_.transcribe_file(*wav, cfg_);
  } catch (const std::exception&) {
    text.clear();
  }
  page()->dictated(text);
}

// ---- what the page sees

void Controller::_on_hotkey(const std::string& name) {
  if (name == "toggle" || name == "pause") queue(name);
}

void Controller::_on_warn(const std::string& message) {
  {
    std::lock_guard<std::mutex> hold(fields_);
    warn_ = warn_.empty() ? message : warn_ + "   " + message;
  }
  _tick_push();
}

void Controller::_status(const std::string& message) {
  {
    std::lock_guard<std::mutex> hold(fields_);
    status_text_ = message;
  }
  page()->status(message);
}

void Controller::_push() { page()->render(snapshot()); }

void Controller::_tick_push() {
  std::string warn;
  {
    std::lock_guard<std::mutex> hold(fields_);
    warn = warn_;
  }
  page()->tick(_fmt(capture_->elapsed()), capture_->click_count(), warn);
}

std::string Controller::state() const {
  std::lock_guard<std::mutex> hold(fields_);
  return state_;
}

Json Controller::snapshot() const {
  std::string state, warn, status, proc_title, mic;
  std::optional<BuildResult> result;
  bool dictating;
  {
    std::lock_guard<std::mutex> hold(fields_);
    state = state_;
    warn = warn_;
    status = status_text_;
    proc_title = proc_title_;
    mic = mic_line_;
    result = result_;
    dictating = dictating_;
  }
  const BuildResult shown = result.value_or(BuildResult{});
  const bool can_open = !shown.html.empty() || (shown.pdf && !shown.pdf->empty()) ||
                        (shown.shared && !shown.shared->empty());
  Json snap = Json::object();
  snap["state"] = state;
  snap["title"] = recording_or_paused(state) ? capture_->title() : "";
  snap["elapsed"] = _fmt(capture_->elapsed());
  snap["steps"] = capture_->click_count();
  snap["warn"] = warn;
  snap["status"] = status;
  snap["proc_title"] = proc_title;
  snap["dictating"] = dictating;
  snap["mic"] = mic;
  snap["result"] = Json{{"ok", shown.ok},
                        {"title", shown.title.is_string() ? shown.title : Json("")},
                        {"nsteps", shown.nsteps},
                        {"reason", shown.reason},
                        {"revised", shown.revised},
                        {"can_open", can_open},
                        {"unchanged", shown.unchanged},
                        {"request", shown.request}};
  // The newest recording that never stopped, which the page offers to finish.
  snap["unfinished"] = Json();
  {
    std::lock_guard<std::mutex> hold(fields_);
    if (!unfinished_.empty()) {
      const Unfinished& newest = unfinished_.front();
      snap["unfinished"] = Json{{"folder", newest.dir.filename().string()},
                                {"title", newest.title},
                                {"date", newest.date},
                                {"count", unfinished_.size()}};
    }
  }
  return snap;
}

std::string Controller::_fmt(double seconds) {
  const int64_t whole = std::isfinite(seconds) && seconds > 0 ? int64_t(seconds) : 0;
  const int64_t rest = whole % 60;
  return std::to_string(whole / 60) + ":" + (rest < 10 ? "0" : "") + std::to_string(rest);
}

// ---- page calls that act at once

void Controller::_open_pdf() {
  std::optional<BuildResult> result;
  {
    std::lock_guard<std::mutex> hold(fields_);
    result = result_;
  }
  if (!result) return;
  std::string path;
  for (const std::string* candidate :
       {result->shared ? &*result->shared : nullptr, result->pdf ? &*result->pdf : nullptr, &result->html}) {
    if (candidate && !candidate->empty()) {
      path = *candidate;
      break;
    }
  }
  std::error_code ec;
  if (!path.empty() && fs::is_regular_file(path, ec)) _open_quietly(path);
}

void Controller::_open_quietly(const fs::path& path) {
  try {
    services_.open_in_default_app(path);
  } catch (const std::exception&) {
    // Nothing is reported: the trainer sees that nothing opened.
  }
}

void Controller::_open_folder() {
  fs::path target;
  {
    std::lock_guard<std::mutex> hold(fields_);
    if (result_) target = result_->guides_dir;
  }
  if (target.empty()) target = _built_dir();
  std::error_code ec;
  if (!target.empty() && fs::exists(target, ec)) _open_quietly(target);
}

Json Controller::_ai_status() {
  const std::string key = services_.load_api_key();
  const bool writer = !key.empty() || !services_.writer_ready || services_.writer_ready(cfg_, key);
  return Json{{"line", services_.status_line(cfg_, key)}, {"has_key", !key.empty()}, {"writer", writer}};
}

std::string Controller::_key_problem(const std::string& key) {
  if (key.empty()) return "";  // removes the stored key
  // Anthropic's keys: "sk-ant-", then letters, digits, "-" and "_", about a hundred in all.
  const bool plausible_length = key.size() >= 40 && key.size() <= 256;
  const bool plausible_characters = std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
  if (key.rfind("sk-ant-", 0) != 0 || !plausible_length || !plausible_characters)
    return "That does not look like an Anthropic API key (they begin with \"sk-ant-\"); nothing was stored.";
  return "";
}

Json Controller::_set_api_key(const std::string& raw_key) {
  const std::string key = trimmed(raw_key);
  std::string error = _key_problem(key);
  if (error.empty() && !services_.save_api_key(key))
    error = key.empty() ? "The stored key could not be removed from the keyring."
                        : "The keyring did not store the key (was its dialog closed?); try again.";
  Json answer{{"ok", error.empty()}};
  if (!error.empty()) answer["error"] = error;
  const Json status = _ai_status();
  for (const auto& [field, value] : status.items()) answer[field] = value;
  return answer;
}

// ---- a Whisper model, at the trainer's request

Json Controller::_speech_status() {
  Json status = services_.speech_status && cfg_.show_speech_engine()
                    ? services_.speech_status(cfg_)
                    : Json{{"line", ""}, {"offer", ""}, {"model", ""}};
  std::lock_guard<std::mutex> hold(fields_);
  status["installing"] = installing_;
  status["done"] = install_done_;
  status["total"] = install_total_;
  status["note"] = install_note_;
  return status;
}

void Controller::_install_model() {
  if (!services_.install_model) return;
  const std::string model = string_member(_speech_status(), "model");
  std::lock_guard<std::mutex> hold(install_lock_);
  {
    std::lock_guard<std::mutex> fields(fields_);
    if (installing_ || model.empty() || stop_install_) return;
    installing_ = true;
    install_done_ = install_total_ = 0;
    install_note_.clear();
  }
  if (installer_.joinable()) installer_.join();  // the last one has ended
  installer_ = std::thread([this, model] { _installer(model); });
}

void Controller::_installer(const std::string& model) {
  page()->speech(_speech_status());
  std::string note;
  try {
    uint64_t shown_percent = 101;
    services_.install_model(model, cfg_, [&](uint64_t done, uint64_t total) {
      {
        std::lock_guard<std::mutex> hold(fields_);
        install_done_ = done;
        install_total_ = total;
      }
      // One push a percent: the page's bar moves without a flood of scripts.
      const uint64_t percent = total ? done * 100 / total : 0;
      if (percent != shown_percent) page()->speech(_speech_status());
      shown_percent = percent;
      return !stop_install_;
    });
  } catch (const std::exception& error) {
    note = error.what();
  }
  {
    std::lock_guard<std::mutex> hold(fields_);
    installing_ = false;
    install_note_ = note;
  }
  page()->speech(_speech_status());
}

void Controller::tell_window_rect(const platform::Rect& rect) {
  capture_->set_window_rect(double(rect.left), double(rect.top), double(rect.width), double(rect.height));
}

void Controller::_shutdown() {
  try {
    capture_->shutdown();
  } catch (const std::exception&) {
  }
}

void Controller::_end_for_exit() {
  bool running;
  {
    // The worker takes no further command; the state it left stays as it is.
    std::lock_guard<std::mutex> hold(queue_lock_);
    queue_.clear();
    stopping_ = true;
    running = busy_;
  }
  queue_changed_.notify_all();
  // A command that runs may be this recording's own stop: it is left to the engine's
  // shutdown, which may overlap it, and the folder to recovery at the next start.
  if (!running && recording_or_paused(state())) {
    try {
      capture_->stop_session();
    } catch (const std::exception&) {
    }
  }
  _shutdown();
}

void Controller::_discard_recording() {
  if (!recording_or_paused(state())) return;
  const fs::path dir = capture_->session_dir();
  {
    std::lock_guard<std::mutex> hold(queue_lock_);
    queue_.clear();
    stopping_ = true;
  }
  queue_changed_.notify_all();
  _shutdown();
  std::error_code ec;
  if (!dir.empty()) fs::remove_all(dir, ec);
}

void Controller::_dismiss_unfinished() {
  {
    std::lock_guard<std::mutex> hold(fields_);
    unfinished_.clear();
  }
  _push();
}

}  // namespace stepquill
