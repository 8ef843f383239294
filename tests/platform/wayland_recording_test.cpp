// A recording through the capture engine with the Wayland listener: a socket stands in
// for the input device, the pointer history for the screen-cast streams' cursor.
#include <gtest/gtest.h>
#include <linux/input.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <fstream>

#include "engine/capture_engine.h"
#include "pipeline/session/json_io.h"
#include "platform/linux/cursor_timeline.h"
#include "platform/linux/evdev_input.h"
#include "tests/support/evdev_records.h"
#include "tests/support/temp_dir.h"

namespace stepquill {
namespace {

namespace fs = std::filesystem;

class SmallScreen : public platform::ScreenGrabber {
 public:
  std::vector<platform::Rect> monitors() override { return {{0, 0, 640, 400}, {0, 0, 640, 400}}; }
  std::vector<uint8_t> grab(const platform::Rect& r) override {
    return std::vector<uint8_t>(size_t(r.width * r.height * 3), 90);
  }
};

int64_t monotonic_us() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

TEST(WaylandRecording, ClicksTakeThePointerOfTheirTimeAndHotkeysReachTheHost) {
  test::TempDir sessions;
  platform::CursorHistory cursor;
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const int device = pair[0];
  platform::KeymapNames us;
  us.layout = "us";
  std::mutex lock;
  std::vector<std::string> hotkeys;
  const Settings cfg(Json{{"capture_video", false}, {"describe_targets", false}});  // the engine keeps a reference
  CaptureEngine engine(
      cfg, sessions.path(),
      {[&](const std::string& name) {
         std::lock_guard<std::mutex> hold(lock);
         hotkeys.push_back(name);
       },
       [](const std::string&) {}, [](const std::string&) {}},
      platform::make_evdev_input_listener_on({pair[1]}, us, cursor), [] { return std::make_unique<SmallScreen>(); },
      &ActiveClock::Clock::now,
      [](int64_t, platform::AudioBlockHandler) -> std::unique_ptr<platform::AudioInput> {
        throw platform::AudioError("no microphone here");
      });
  engine.start_listeners();

  // Ctrl+Alt+R while idle: the host's start.
  const int64_t t0 = monotonic_us();
  for (const uint16_t code : {KEY_LEFTCTRL, KEY_LEFTALT, KEY_R}) test::write_key_report(device, code, 1, t0);
  for (const uint16_t code : {KEY_R, KEY_LEFTALT, KEY_LEFTCTRL}) test::write_key_report(device, code, 0, t0);

  const fs::path dir = engine.start_session("Wayland");
  // The pointer rests at (120, 80) for a second before the left press, moves to (500, 300)
  // 0.4 s after it, rests again, and is pressed with the right button 0.1 s later.
  const int64_t t1 = monotonic_us();
  cursor.add({t1 - 1'000'000, 120, 80});
  test::write_key_report(device, KEY_H, 1, t1);
  test::write_key_report(device, KEY_H, 0, t1);
  test::write_key_report(device, KEY_I, 1, t1);
  test::write_key_report(device, KEY_I, 0, t1);
  test::write_key_report(device, BTN_LEFT, 1, t1 + 1000);
  test::write_key_report(device, BTN_LEFT, 0, t1 + 2000);
  cursor.add({t1 + 400'000, 500, 300});
  test::write_key_report(device, BTN_RIGHT, 1, t1 + 500'000);
  test::write_key_report(device, BTN_RIGHT, 0, t1 + 500'200);
  const auto [folder, meta] = engine.stop_session();
  engine.shutdown();
  close(device);

  EXPECT_EQ(hotkeys, std::vector<std::string>{"toggle"});
  std::ifstream events(folder / "events.jsonl");
  std::vector<Json> records;
  for (std::string line; std::getline(events, line);) records.push_back(parse_json_or_null(line));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["text"], "hi");
  EXPECT_EQ(records[1]["button"], "left");
  EXPECT_EQ(records[1]["x"], 120) << "the move after the press is nearer in time, but came after it";
  EXPECT_EQ(records[1]["y"], 80);
  EXPECT_EQ(records[2]["button"], "right");
  EXPECT_EQ(records[2]["x"], 500);
  EXPECT_EQ(records[2]["y"], 300);
  EXPECT_TRUE(fs::exists(folder / "shots" / "0002.png"));
}

}  // namespace
}  // namespace stepquill
