// The portal route's costs on a headless GNOME desktop (run inside
// tests/wayland/with_portal_stack.sh by bench/run_portal.sh): the portal's start with the
// dialog (answered by injected clicks) and with the saved token, the first frame after
// it, a click's grab with the frame already in memory, and the time from a press to its
// record on disk through the capture engine, with a busy picture on the monitor.
//   Usage: portal_bench STARTS GRABS PRESSES WINDOW_PROGRAM PICTURE
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "engine/capture_engine.h"
#include "platform/linux/portal_screen.h"
#include "tests/wayland/mutter_remote.h"

using namespace stepquill;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// The engine's grabber over the benchmark's one capture.
class CaptureGrabber final : public platform::ScreenGrabber {
 public:
  explicit CaptureGrabber(platform::PortalCapture& capture) : capture_(capture) {}
  std::vector<platform::Rect> monitors() override { return capture_.monitors(); }
  std::vector<uint8_t> grab(const platform::Rect& rect) override { return capture_.grab(rect); }

 private:
  platform::PortalCapture& capture_;
};

// Presses one at a time, each after the record of the one before: from the press to its
// record on disk (the time, the grab from memory, the PNG and the line).
std::vector<double> press_to_record(platform::PortalCapture& capture, int presses) {
  const auto dir = std::filesystem::temp_directory_path() / "stepquill-portal-press-bench";
  std::filesystem::remove_all(dir);
  const Settings cfg(Json{{"capture_video", false}, {"click_debounce_ms", 0}, {"describe_targets", false}});
  CaptureEngine engine(cfg, dir, {}, nullptr, [&] { return std::make_unique<CaptureGrabber>(capture); });
  engine.start_session("bench");
  const platform::Rect monitor = capture.monitors().at(1);
  std::vector<double> ms;
  for (int i = 0; i < presses; ++i) {
    const auto t0 = Clock::now();
    engine._on_click(double(monitor.left + 10 + (i % 500)), double(monitor.top + 10 + (i / 500) % 500),
                     platform::MouseButton::Left, true);
    while (engine.click_count() <= i) std::this_thread::sleep_for(std::chrono::microseconds(100));
    ms.push_back(ms_since(t0));
  }
  engine.stop_session();
  std::filesystem::remove_all(dir);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int starts = argc > 1 ? std::atoi(argv[1]) : 5;
  const int grabs = argc > 2 ? std::atoi(argv[2]) : 200;
  const int presses = argc > 3 ? std::atoi(argv[3]) : 0;
  const std::filesystem::path token = std::filesystem::temp_directory_path() / "stepquill-bench-token";
  std::filesystem::remove(token);
  const platform::PortalOptions options{token, std::chrono::seconds(60)};
  test::MutterRemote remote;
  auto cursors = std::make_shared<platform::CursorHistory>();

  // The dialog, centred on the monitor, answered as soon as it can be: clicks every 100 ms.
  int width = 1280, height = 800;
  if (const char* size = std::getenv("STEPQUILL_STACK_MONITOR")) std::sscanf(size, "%dx%d", &width, &height);
  const double row_x = width / 2.0, row_y = height / 2.0 + 26, share_x = width / 2.0 + 212, share_y = height / 2.0 - 127;
  const auto asked = Clock::now();
  std::promise<void> done;
  std::thread clicker([&, finished = done.get_future()] {
    while (finished.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      remote.click(row_x, row_y);
      remote.click(share_x, share_y);
    }
  });
  auto first = std::make_unique<platform::PortalCapture>(options, cursors);
  const double with_dialog_ms = ms_since(asked);
  done.set_value();
  clicker.join();
  first.reset();

  std::vector<double> start_ms, first_frame_ms;
  std::unique_ptr<platform::PortalCapture> capture;
  for (int i = 0; i < starts; ++i) {
    capture.reset();
    const auto t0 = Clock::now();
    capture = std::make_unique<platform::PortalCapture>(options, cursors);
    start_ms.push_back(ms_since(t0));
    capture->grab({0, 0, 1, 1});
    first_frame_ms.push_back(ms_since(t0));
  }

  const platform::Rect monitor = capture->monitors().at(1);
  std::vector<double> grab_ms;
  for (int i = 0; i < grabs; ++i) {
    const auto t0 = Clock::now();
    const std::vector<uint8_t> rgb = capture->grab(monitor);
    grab_ms.push_back(ms_since(t0));
    if (rgb.empty()) return 1;
  }
  std::printf("portal start, first run (dialog answered by injected clicks): %.0f ms\n", with_dialog_ms);
  std::printf("portal start with the saved token (median of %d): %.1f ms; first frame %.1f ms after the call\n", starts,
              median(start_ms), median(first_frame_ms));
  std::printf("grab of the %lldx%lld monitor, frame in memory (%d grabs): median %.2f ms, 95th percentile %.2f ms\n",
              static_cast<long long>(monitor.width), static_cast<long long>(monitor.height), grabs, median(grab_ms),
              percentile(grab_ms, 0.95));
  if (presses > 0 && argc > 5) {
    // The busy picture on screen, as the X11 figure has it; a fresh session then streams it.
    capture.reset();
    pid_t window = -1;
    char* window_argv[] = {argv[4], argv[5], nullptr};
    if (posix_spawn(&window, argv[4], nullptr, nullptr, window_argv, environ) != 0) return 1;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    capture = std::make_unique<platform::PortalCapture>(options, cursors);
    // A screen of one colour would make the PNG work look cheap: the picture must be there.
    const std::vector<uint8_t> shown = capture->grab(monitor);
    size_t differing = 0;
    for (size_t i = 3; i < shown.size(); i += 3) differing += shown[i] != shown[0];
    if (differing < shown.size() / 6) {
      std::fprintf(stderr, "the picture is not on the monitor\n");
      return 1;
    }
    const std::vector<double> ms = press_to_record(*capture, presses);
    std::printf("press to record, %lldx%lld, frame in memory, one at a time: median %.1f ms, 95th percentile %.1f ms "
                "over %d presses\n",
                static_cast<long long>(monitor.width), static_cast<long long>(monitor.height), median(ms),
                percentile(ms, 0.95), presses);
    kill(window, SIGTERM);
    waitpid(window, nullptr, 0);
  }
  std::filesystem::remove(token);
  return 0;
}
