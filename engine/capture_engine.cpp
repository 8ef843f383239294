#include "engine/capture_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

#include "engine/keys.h"
#include "engine/slug.h"
#include "pipeline/image/image.h"
#include "pipeline/redact.h"
#include "pipeline/session/records.h"
#include "pipeline/session/text.h"
#include "platform/video.h"

namespace stepquill {

namespace fs = std::filesystem;
using platform::Key;
using platform::MouseButton;
using platform::NamedKey;

namespace {

double round_to(double value, double scale) { return std::round(value * scale) / scale; }

std::string folder_stamp(const platform::LocalTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d_%02d%02d%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

void call(const std::function<void(const std::string&)>& callback, const std::string& text) {
  if (callback) callback(text);
}

// A folder of its own for every session: when the name is taken (two sessions started
// in the same second under one title), "_2", "_3", ... is added.
fs::path make_session_folder(const fs::path& sessions_dir, const std::string& name) {
  fs::create_directories(sessions_dir);
  for (int n = 1; n < 1000; ++n) {
    const fs::path dir = sessions_dir / (n == 1 ? name : name + "_" + std::to_string(n));
    if (fs::create_directory(dir)) {
      fs::create_directory(dir / "shots");
      return dir;
    }
  }
  throw FileError("cannot create a session folder in " + sessions_dir.string() + ": every name is taken");
}

}  // namespace

std::string iso_local_time(const platform::LocalTime& t) {
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  std::string iso = text;
  if (t.microsecond != 0) {
    std::snprintf(text, sizeof text, ".%06d", t.microsecond);
    iso += text;
  }
  return iso;
}

CaptureEngine::CaptureEngine(const Settings& cfg, fs::path sessions_dir, EngineCallbacks callbacks,
                             std::unique_ptr<platform::InputListener> listener, GrabberFactory open_grabber,
                             ActiveClock::Source time_source, AudioOpener open_audio,
                             TargetLookup::LocatorFactory open_locator)
    : cfg_(cfg),
      sessions_dir_(std::move(sessions_dir)),
      callbacks_(std::move(callbacks)),
      listener_(std::move(listener)),
      open_grabber_(std::move(open_grabber)),
      clock_(time_source),
      open_locator_(std::move(open_locator)),
      open_audio_(std::move(open_audio)) {}

CaptureEngine::~CaptureEngine() { shutdown(); }

void CaptureEngine::start_listeners() {
  if (!listener_) throw platform::InputError("no input listener on this system");
  listener_->start(*this);
  listening_ = true;
}

fs::path CaptureEngine::start_session(const std::string& title) {
  const std::string trimmed_title = trimmed(title);
  const platform::LocalTime stamp = platform::local_now();
  const fs::path dir = make_session_folder(sessions_dir_, folder_stamp(stamp) + "_" + slugify(trimmed_title));
  auto events = std::make_unique<EventsFile>(dir / "events.jsonl", std::vector<fs::path>{dir / "shots", dir});

  Json monitors = Json::array();
  try {
    // The grabber stays open for the clicks, so the first one does not wait for it. No
    // press touches it now: none is handled until the session is raised below.
    if (!grabber_ && open_grabber_) grabber_ = open_grabber_();
    if (grabber_) {
      const std::vector<platform::Rect> list = grabber_->monitors();
      for (const platform::Rect& r : list) monitors.push_back(rect_json(r));
      // One grab of the largest monitor now readies what the grabber keeps between grabs,
      // which would otherwise make the first click's screenshot late.
      const auto largest = std::max_element(list.begin() + (list.size() > 1 ? 1 : 0), list.end(),
                                            [](const auto& a, const auto& b) { return a.width * a.height < b.width * b.height; });
      if (largest != list.end()) grabber_->grab(*largest);
    }
  } catch (const std::exception&) {
    grabber_.reset();
  }

  {
    std::lock_guard<std::mutex> hold(lock_);
    type_buf_.clear();
    type_n_ = 0;
    last_key_t_ = 0.0;
    events_f_ = std::move(events);
  }
  {
    std::lock_guard<std::mutex> hold(facts_lock_);
    last_facts_.reset();
    told_no_tree_ = false;
  }
  _start_lookup();
  shot_n_ = 0;
  click_n_ = 0;
  last_click_.reset();
  {
    std::lock_guard<std::mutex> hold(fields_lock_);
    session_dir_ = dir;
    start_dt_ = platform::local_now();
    title_ = trimmed_title;
    monitors_ = std::move(monitors);
  }
  _write_recovery_note();
  clock_.start();
  in_session_ = true;
  active_ = true;
  _start_audio();
  if (cfg_.capture_video()) _start_video();
  return dir;
}

void CaptureEngine::_start_video() {
  try {
    platform::Rect desktop;
    {
      std::lock_guard<std::mutex> hold(fields_lock_);
      if (monitors_.empty()) throw std::runtime_error("the size of the desktop is unknown");
      const Json& box = monitors_[0];
      desktop = {box["left"].get<int64_t>(), box["top"].get<int64_t>(), box["width"].get<int64_t>(),
                 box["height"].get<int64_t>()};
    }
    auto child = platform::start_screen_video(cfg_.ffmpeg(), cfg_.video_fps(), desktop, session_dir() / "screen.mp4");
    std::lock_guard<std::mutex> hold(video_lock_);
    ff_ = std::move(child);
  } catch (const std::exception& error) {
    call(callbacks_.on_progress, std::string("(screen video unavailable: ") + error.what() + ")");
    call(callbacks_.on_warn, "Screen recording unavailable (clicks + voice still captured).");
  }
}

void CaptureEngine::_stop_video() {
  std::unique_ptr<platform::Child> encoder;
  {
    std::lock_guard<std::mutex> hold(video_lock_);
    encoder = std::move(ff_);
  }
  if (!encoder) return;
  // "q" lets ffmpeg finish the file with its index; a killed one leaves it unplayable.
  const bool asked = encoder->write_input("q");
  if (encoder->wait_for(asked ? video_waits_.after_quit : video_waits_.without_quit)) return;
  encoder->terminate();
  if (encoder->wait_for(video_waits_.after_terminate)) return;
  encoder->kill();
  encoder->wait_for(video_waits_.after_kill);
}

bool CaptureEngine::pause() {
  if (!active_) return false;
  // Presses before the pause are recorded, with their times before it.
  _take_presses_in_flight();
  clock_.pause();
  std::lock_guard<std::mutex> hold(lock_);
  if (events_f_) events_f_->sync();
  return true;
}

bool CaptureEngine::resume() {
  if (!in_session_ || active_) return false;
  clock_.resume();
  active_ = true;
  return true;
}

std::pair<fs::path, Json> CaptureEngine::stop_session() {
  // The recording ends when the stop is asked for: the seconds that the encoder and the
  // microphone take to close are not the trainer's.
  _take_presses_in_flight();
  const double duration = clock_.now();
  _drain_clicks();
  _flush_typing();
  _stop_audio();
  _stop_video();
  // The narration's length is the one meta.json gives.
  _finish_audio(round_to(duration, 10));
  int64_t type_n = 0, click_n = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    events_f_.reset();
    type_n = type_n_;
    click_n = click_n_.load();
  }
  in_session_ = false;

  std::lock_guard<std::mutex> hold(fields_lock_);
  Json meta = Json::object();
  meta["title"] = title_;
  meta["date"] = format_meta_date(start_dt_);
  meta["created_iso"] = iso_local_time(start_dt_);
  meta["duration_active_sec"] = round_to(duration, 10);
  meta["n_clicks"] = click_n;
  meta["n_type_events"] = type_n;
  meta["log_typing"] = cfg_.log_typing();
  meta["sample_rate"] = cfg_.sample_rate();
  meta["capture_video"] = cfg_.capture_video();
  meta["monitors"] = monitors_;
  write_file_atomically(session_dir_ / "meta.json", to_indented_json(meta));
  return {session_dir_, meta};
}

void CaptureEngine::shutdown() {
  try {
    if (in_session_) {
      _take_presses_in_flight();
      _drain_clicks();
      _stop_audio();
      _finish_audio(clock_.now());
      _stop_video();
      std::lock_guard<std::mutex> hold(lock_);
      events_f_.reset();
    }
  } catch (const std::exception&) {
  }
  _close_dictation();
  active_ = false;
  if (listening_.exchange(false)) {
    try {
      listener_->stop();
    } catch (const std::exception&) {
    }
  }
  // After the listener, whose clicks may still be asking.
  {
    std::lock_guard<std::mutex> hold(facts_lock_);
    last_facts_.reset();
  }
  lookup_.reset();
}

void CaptureEngine::set_window_rect(std::optional<double> left, std::optional<double> top,
                                    std::optional<double> width, std::optional<double> height) {
  std::optional<platform::Rect> rect;
  const auto whole = [](std::optional<double> v) -> std::optional<int64_t> {
    if (!v || !std::isfinite(*v) || std::fabs(*v) > 1e15) return std::nullopt;
    return int64_t(*v);
  };
  const auto l = whole(left), t = whole(top), w = whole(width), h = whole(height);
  if (l && t && w && h) rect = platform::Rect{*l, *t, *w, *h};
  std::lock_guard<std::mutex> hold(fields_lock_);
  win_rect_ = rect;
}

std::string CaptureEngine::title() const {
  std::lock_guard<std::mutex> hold(fields_lock_);
  return title_;
}

fs::path CaptureEngine::session_dir() const {
  std::lock_guard<std::mutex> hold(fields_lock_);
  return session_dir_;
}

bool CaptureEngine::_in_own_window(double x, double y) const {
  std::lock_guard<std::mutex> hold(fields_lock_);
  return win_rect_ && win_rect_->left <= x && x < win_rect_->left + win_rect_->width &&
         win_rect_->top <= y && y < win_rect_->top + win_rect_->height;
}

std::optional<platform::Rect> CaptureEngine::_host_rect_on(const platform::Rect& monitor) const {
  std::lock_guard<std::mutex> hold(fields_lock_);
  if (!win_rect_ || win_rect_->width <= 0 || win_rect_->height <= 0) return std::nullopt;
  const platform::Rect& r = *win_rect_;
  const bool overlaps = r.left < monitor.left + monitor.width && monitor.left < r.left + r.width &&
                        r.top < monitor.top + monitor.height && monitor.top < r.top + r.height;
  if (!overlaps) return std::nullopt;
  return r;
}

// ---- records

bool CaptureEngine::_write_event_locked(const Json& record) {
  return events_f_ && events_f_->write_line(to_line_json(record) + '\n');
}

void CaptureEngine::_flush_typing() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (type_buf_.empty()) return;
  }
  // Asked outside the lock, and only with text to write: the answer for the field's click
  // may still be on its way, and a burst of clicks must not wait for it.
  const bool hidden = _typing_into_password();
  std::lock_guard<std::mutex> hold(lock_);
  std::string text;
  for (const std::string& c : type_buf_) text += c;
  type_buf_.clear();
  text = trimmed(text);
  if (text.empty()) return;
  // Stamped with its last keystroke, not with the flush: a click flushes after taking its
  // own time, and the text typed before it belongs to that click's step.
  const Json record = {{"t", round_to(last_key_t_, 1000)}, {"kind", "type"},
                       {"text", hidden ? std::string(HIDDEN) : text}};
  // Counted only when written, so meta.json's counts always match the file.
  if (_write_event_locked(record)) ++type_n_;
}

void CaptureEngine::_type_locked(std::optional<std::string> character) {
  if (character) {
    type_buf_.push_back(std::move(*character));
  } else if (!type_buf_.empty()) {
    type_buf_.pop_back();
  } else {
    return;
  }
  last_key_t_ = clock_.now();
}

bool CaptureEngine::_typing_into_password() {
  std::shared_ptr<PendingFacts> facts;
  {
    std::lock_guard<std::mutex> hold(facts_lock_);
    facts = last_facts_;
  }
  return facts && facts->wait().password_field();
}

void CaptureEngine::_start_lookup() {
  if (!open_locator_ || !cfg_.describe_targets()) return;
  if (!lookup_) lookup_ = std::make_unique<TargetLookup>(open_locator_, lookup_budget_);
  lookup_->forget_pointer();  // what rested under it in an earlier recording
  lookup_->enable_accessibility();
}

void CaptureEngine::_note_facts(const ClickFacts& facts) {
  if (!facts.browser_without_tree) return;
  {
    std::lock_guard<std::mutex> hold(facts_lock_);
    if (told_no_tree_) return;
    told_no_tree_ = true;
  }
  call(callbacks_.on_warn,
       "A browser window shows Stepquill no controls; start it with --force-renderer-accessibility "
       "so that steps name what was clicked.");
}

void CaptureEngine::_emit_special(const std::string& name) {
  _flush_typing();
  std::lock_guard<std::mutex> hold(lock_);
  if (_write_event_locked({{"t", round_to(clock_.now(), 1000)}, {"kind", "type"}, {"special", name}})) ++type_n_;
}

// ---- clicks

void CaptureEngine::on_button(double x, double y, MouseButton button, bool pressed) {
  _on_click(x, y, button, pressed);
}

void CaptureEngine::_on_motion(double x, double y) {
  if (active_ && lookup_ && !_in_own_window(x, y)) lookup_->pointer_at(x, y);
}

void CaptureEngine::_on_click(double x, double y, MouseButton button, bool pressed) {
  if (!pressed) return;
  // Counted before `active` is read, so a stop that lowers it can wait for this press.
  ++presses_in_flight_;
  struct Leave {
    CaptureEngine& engine;
    ~Leave() {
      ++engine.presses_handled_;
      --engine.presses_in_flight_;
    }
  } leave{*this};
  if (!active_) return;
  try {
    const std::string name = button == MouseButton::Right ? "right" : button == MouseButton::Middle ? "middle" : "left";
    if (name == "middle" || _in_own_window(x, y)) return;
    const double t = clock_.now();
    const double interval = cfg_.click_debounce_ms() / 1000.0;
    const double distance = cfg_.click_debounce_px();
    const bool swallowed = last_click_ && last_click_->button == name && t - last_click_->t < interval &&
                           std::fabs(x - last_click_->x) <= distance && std::fabs(y - last_click_->y) <= distance;
    last_click_ = LastClick{t, x, y, name};
    if (swallowed) return;

    // The typing before this press went into the field of the click before it.
    _flush_typing();
    std::shared_ptr<PendingFacts> pending = lookup_ ? lookup_->request(x, y) : nullptr;
    {
      std::lock_guard<std::mutex> hold(facts_lock_);
      last_facts_ = pending;
    }
    // Monitors are listed afresh at every click, so rearranged screens count; the
    // connection stays open between clicks, as opening one costs more than the grab.
    if (!grabber_ && open_grabber_) grabber_ = open_grabber_();
    if (!grabber_) return;
    RgbImage shot;
    platform::Rect chosen;
    try {
      const std::vector<platform::Rect> monitors = grabber_->monitors();
      if (monitors.empty()) return;
      chosen = monitors.front();
      const auto px = int64_t(std::floor(x)), py = int64_t(std::floor(y));
      for (size_t i = 1; i < monitors.size(); ++i) {
        if (monitors[i].contains(px, py)) {
          chosen = monitors[i];
          break;
        }
      }
      shot.width = int(chosen.width);
      shot.height = int(chosen.height);
      shot.pixels = grabber_->grab(chosen);
    } catch (const std::exception&) {
      grabber_.reset();
      return;
    }
    if (shot.pixels.size() != size_t(chosen.width) * size_t(chosen.height) * 3) return;

    ++shot_n_;
    char name_buf[32];
    std::snprintf(name_buf, sizeof name_buf, "shots/%04lld.png", static_cast<long long>(shot_n_));
    const std::string relative = name_buf;
    Json record = Json::object();
    record["t"] = round_to(t, 1000);
    record["kind"] = "click";
    record["button"] = name;
    record["x"] = int64_t(x);
    record["y"] = int64_t(y);
    record["shot"] = relative;
    record["mon"] = rect_json(chosen);
    // Where Stepquill's own window stood on the grabbed monitor, so that the guide's
    // picture can cover it.
    if (const auto host = _host_rect_on(chosen)) record["host_rect"] = rect_json(*host);
    // The PNG is made on the pool; the record follows its file, in press order, with the
    // control under the press once the lookup has answered (or its budget ran out). Counted
    // with its line, under the engine lock: a stop that closed the file meanwhile drops the
    // record and the count together.
    const fs::path dir = session_dir();
    click_writer_.submit(dir / relative, std::move(shot),
                         [this, dir, relative, record = std::move(record), pending = std::move(pending)](bool saved) mutable {
      if (!saved) return;
      try {
        if (callbacks_.on_shot) callbacks_.on_shot(dir, relative);
      } catch (const std::exception&) {
        // Work that waits on the file is a head start only; the record is what counts.
      }
      if (pending) {
        const ClickFacts facts = pending->wait();
        add_click_facts(record, facts);
        _note_facts(facts);
      }
      std::lock_guard<std::mutex> hold(lock_);
      if (_write_event_locked(record)) ++click_n_;
    });
  } catch (const std::exception&) {
    // A click that cannot be captured is lost alone; the listener carries on.
  }
}

void CaptureEngine::_take_presses_in_flight() {
  // A press the desktop reported before the stop still counts, even when the listener
  // has not reached it yet: the wait lasts as long as the listener gets on with its
  // presses, and ends only when one stays stuck.
  if (listening_) {
    for (int64_t handled = presses_handled_.load(); !listener_->wait_delivered(std::chrono::seconds(2));) {
      const int64_t now = presses_handled_.load();
      if (now == handled) break;
      handled = now;
    }
  }
  active_ = false;
  while (presses_in_flight_.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Paused or stopped, nothing under the pointer is looked up ahead any more.
  if (lookup_) lookup_->forget_pointer();
}

void CaptureEngine::_drain_clicks() { click_writer_.drain(); }

// ---- keys

void CaptureEngine::on_key(const Key& key, bool pressed) {
  if (pressed) {
    _on_press(key);
  } else {
    _on_release(key);
  }
}

void CaptureEngine::_on_press(const Key& key) {
  switch (key.named) {
    case NamedKey::CtrlLeft: case NamedKey::CtrlRight: held_.ctrl = true; break;
    case NamedKey::AltLeft: case NamedKey::AltRight: held_.alt = true; break;
    case NamedKey::AltGr: held_.altgr = true; break;
    case NamedKey::Shift: held_.shift = true; break;
    case NamedKey::Super: held_.super = true; break;
    default: break;
  }
  // AltGr counts as Alt for the hotkeys; otherwise it only chooses the character (@ on a
  // German keyboard), which is typed as any other.
  const bool alt = held_.alt || held_.altgr;
  if (held_.ctrl && alt && key.named == NamedKey::Character) {
    if (key.virtual_key == 82) return call(callbacks_.on_hotkey, "toggle");
    if (key.virtual_key == 80) return call(callbacks_.on_hotkey, "pause");
  }
  if (!active_ || !cfg_.log_typing()) return;
  try {
    if (cfg_.log_shortcuts()) {
      if (const auto shortcut = shortcut_name(key, held_)) return _emit_special(*shortcut);
    }
    if (held_.ctrl || held_.alt) return;
    switch (key.named) {
      case NamedKey::Space: {
        std::lock_guard<std::mutex> hold(lock_);
        _type_locked(" ");
        return;
      }
      case NamedKey::Enter: return _emit_special("Enter");
      case NamedKey::Tab: return _emit_special("Tab");
      case NamedKey::Backspace: {
        std::lock_guard<std::mutex> hold(lock_);
        _type_locked(std::nullopt);
        return;
      }
      case NamedKey::Character:
        if (key.character && printable(*key.character)) {
          std::lock_guard<std::mutex> hold(lock_);
          _type_locked(*key.character);
        }
        return;
      default:
        return;
    }
  } catch (const std::exception&) {
  }
}

void CaptureEngine::_on_release(const Key& key) {
  switch (key.named) {
    case NamedKey::CtrlLeft: case NamedKey::CtrlRight: held_.ctrl = false; break;
    case NamedKey::AltLeft: case NamedKey::AltRight: held_.alt = false; break;
    case NamedKey::AltGr: held_.altgr = false; break;
    case NamedKey::Shift: held_.shift = false; break;
    case NamedKey::Super: held_.super = false; break;
    default: break;
  }
}

}  // namespace stepquill
