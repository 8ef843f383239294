// What the tests inside the headless GNOME stack share: the virtual monitor, its pixels,
// the two-colour window, and the clicks that answer the portal's "Screen Share" dialog.
#pragma once

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/pipewire_streams.h"
#include "platform/linux/portal_screen.h"
#include "platform/system.h"
#include "tests/support/run_program.h"
#include "tests/wayland/mutter_remote.h"

namespace stepquill::test::stack {

using namespace std::chrono_literals;
using platform::Rect;

// A place on the virtual monitor.
struct Point {
  double x = 0, y = 0;
};

constexpr Rect MONITOR{0, 0, 1280, 800};

inline bool in_stack() { return platform::get_env("STEPQUILL_PORTAL_STACK").has_value(); }

// Where the GNOME portal's dialog, centred on the 1280x800 monitor, shows the monitor to
// pick and its "Share" and "Cancel" buttons.
constexpr Point MONITOR_ROW{640, 426}, SHARE_BUTTON{852, 273}, CANCEL_BUTTON{428, 273};

inline std::array<uint8_t, 3> pixel(const std::vector<uint8_t>& rgb, const Rect& rect, int64_t x, int64_t y) {
  const size_t at = size_t((y * rect.width + x) * 3);
  return {rgb[at], rgb[at + 1], rgb[at + 2]};
}

inline bool near(std::array<uint8_t, 3> got, std::array<uint8_t, 3> want) {
  for (int i = 0; i < 3; ++i) {
    if (std::abs(int(got[i]) - int(want[i])) > 8) return false;
  }
  return true;
}

inline std::string describe(std::array<uint8_t, 3> rgb) {
  return std::to_string(rgb[0]) + "," + std::to_string(rgb[1]) + "," + std::to_string(rgb[2]);
}

// For a failure's message: what mutter's own stream of the monitor shows, to tell a
// window that never showed from a stream that stopped.
inline std::string what_mutter_shows(MutterRemote& remote) {
  platform::PipeWireStreams own(-1, {{remote.monitor_node(), MONITOR}}, std::make_shared<platform::CursorHistory>());
  if (!own.wait_for_frames(5s)) return "mutter's own stream gave no frame";
  const auto rgb = own.rgb(MONITOR);
  return "mutter's own stream: left " + describe(pixel(rgb, MONITOR, 100, 400)) + " right " +
         describe(pixel(rgb, MONITOR, 1180, 400));
}

// A started capture of the test desktop's one monitor: the bounding box, then its stream.
inline void expect_the_one_monitor(const platform::PortalCapture& capture) {
  const std::vector<Rect> monitors = capture.monitors();
  ASSERT_EQ(monitors.size(), 2u);
  EXPECT_EQ(monitors[0], MONITOR) << "the bounding box";
  EXPECT_EQ(monitors[1], MONITOR) << "the one stream";
}

// The restore token kept in `file`, empty when none is.
inline std::string kept_token(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string token;
  std::getline(in, token);
  return token;
}

// Polls `done` until it holds; the limit only ends a test whose desktop never answers.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Runs `start` while a helper answers the desktop's dialog with `answer` every half second
// until it returns, as the dialog takes its time to appear. `start` runs on the caller's
// thread: children that it starts end with the thread that started them.
template <class A, class F>
auto answering_with(A answer, F start) {
  std::promise<void> started;
  std::thread clicker([&, done = started.get_future()] {
    while (done.wait_for(500ms) != std::future_status::ready) answer();
  });
  struct Join {
    std::promise<void>& started;
    std::thread& clicker;
    ~Join() {
      started.set_value();
      clicker.join();
    }
  } join{started, clicker};
  return start();
}

// The GNOME dialog answered: its monitor picked, then "Share".
template <class F>
auto answering_the_dialog(MutterRemote& remote, F start) {
  return answering_with(
      [&] {
        remote.click(MONITOR_ROW.x, MONITOR_ROW.y);
        remote.click(SHARE_BUTTON.x, SHARE_BUTTON.y);
      },
      start);
}

inline const std::array<uint8_t, 3> RED{0xd0, 0x20, 0x30}, BLUE{0x20, 0x60, 0xd0};

// Shows the two-colour window and waits until a fresh view of mutter's own shows it in
// full. Mutter fades a window in, and may drop the last frame of the fade from a stream
// that is running (the next change brings it), so portal sessions start only after.
inline std::unique_ptr<Background> settled_window(MutterRemote& remote, const std::filesystem::path& log) {
  auto window = std::make_unique<Background>(std::vector<std::string>{STEPQUILL_TWO_COLOUR_WINDOW}, log.string());
  const bool shown = eventually([&] {
    platform::PipeWireStreams own(-1, {{remote.monitor_node(), MONITOR}}, std::make_shared<platform::CursorHistory>());
    if (!own.wait_for_frames(5s)) return false;
    const auto rgb = own.rgb(MONITOR);
    return pixel(rgb, MONITOR, 100, 400) == RED && pixel(rgb, MONITOR, 1180, 400) == BLUE;
  });
  EXPECT_TRUE(shown) << what_mutter_shows(remote);
  return window;
}

}  // namespace stepquill::test::stack
