#include "platform/linux/portal_screen.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "platform/system.h"

namespace stepquill::platform {

namespace {

// The first frames follow the start within a tenth of a second; a monitor that stays
// dark this long has no stream worth waiting for.
constexpr std::chrono::milliseconds FIRST_FRAME_LIMIT{5000};

// The process's one timeline, which the input reader asks for each click's position.
std::shared_ptr<CursorHistory> run_cursors() {
  return std::shared_ptr<CursorHistory>(std::shared_ptr<CursorHistory>(),
                                        &static_cast<CursorHistory&>(desktop_cursor_timeline()));
}

class PortalScreenGrabber final : public ScreenGrabber {
 public:
  explicit PortalScreenGrabber(std::shared_ptr<PortalCapture> capture) : capture_(std::move(capture)) {}
  std::vector<Rect> monitors() override { return capture_->monitors(); }
  std::vector<uint8_t> grab(const Rect& rect) override { return capture_->grab(rect); }

 private:
  std::shared_ptr<PortalCapture> capture_;
};

}  // namespace

PortalCapture::PortalCapture(const PortalOptions& options, std::shared_ptr<CursorHistory> cursors)
    : portal_(options), streams_(portal_.open_pipewire_remote(), portal_.streams(), std::move(cursors)) {}

std::vector<Rect> PortalCapture::monitors() const {
  std::vector<Rect> list = streams_.rects();
  if (!list.empty()) list.insert(list.begin(), bounding_box(list));
  return list;
}

std::optional<std::string> PortalCapture::lost() const {
  std::string why = streams_.failure();
  if (why.empty()) return std::nullopt;
  return why;
}

std::vector<uint8_t> PortalCapture::grab(const Rect& rect) {
  if (!streams_.wait_for_frames(FIRST_FRAME_LIMIT)) {
    const std::string why = streams_.failure();
    throw ScreenError("the shared screen sends no pictures" + (why.empty() ? std::string() : " (" + why + ")"));
  }
  return streams_.rgb(rect);
}

std::filesystem::path portal_token_file() { return user_config_dir() / "Stepquill" / "screencast_restore_token"; }

namespace {

std::mutex run_lock;
std::shared_ptr<PortalCapture> run_capture;
std::optional<std::string> run_failure;
bool run_lost = false;  // the failure is the end of a capture that had started

}  // namespace

std::shared_ptr<PortalCapture> shared_portal_capture() {
  std::lock_guard<std::mutex> hold(run_lock);
  if (run_capture) {
    const std::optional<std::string> lost = run_capture->lost();
    if (!lost) return run_capture;
    run_failure = lost;
    run_lost = true;
    run_capture.reset();
  }
  if (run_failure) throw ScreenError(*run_failure);
  try {
    run_capture = std::make_shared<PortalCapture>(PortalOptions{portal_token_file()}, run_cursors());
  } catch (const ScreenError& error) {
    run_failure = error.what();
    throw;
  }
  return run_capture;
}

void forget_portal_failure() {
  std::lock_guard<std::mutex> hold(run_lock);
  run_failure.reset();
  run_lost = false;
  if (run_capture && run_capture->lost()) run_capture.reset();
}

std::optional<std::string> portal_capture_lost() {
  std::lock_guard<std::mutex> hold(run_lock);
  if (run_capture) return run_capture->lost();
  return run_lost ? run_failure : std::nullopt;
}

bool portal_capture_started() {
  std::lock_guard<std::mutex> hold(run_lock);
  return run_capture != nullptr;
}

std::shared_ptr<CursorTimeline> portal_cursor_timeline() { return run_cursors(); }

std::unique_ptr<ScreenGrabber> open_portal_screen_grabber() {
  return std::make_unique<PortalScreenGrabber>(shared_portal_capture());
}

}  // namespace stepquill::platform
