// The engine on a real X server (Xvfb) with real input from xdotool.
#include <gtest/gtest.h>

#include <thread>

#include "engine/capture_engine.h"
#include "pipeline/image/image.h"
#include "platform/desktop.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace stepquill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class X11Capture : public ::testing::Test {
 protected:
  test::PrivateXServer x;
  test::TempDir sessions;
  Settings cfg = Settings(Json{{"capture_video", false}});
  std::mutex hotkey_lock;
  std::vector<std::string> hotkeys;
  std::unique_ptr<CaptureEngine> engine;

  void SetUp() override {
    engine = std::make_unique<CaptureEngine>(
        cfg, sessions.path(),
        EngineCallbacks{[this](const std::string& h) {
                          std::lock_guard<std::mutex> hold(hotkey_lock);
                          hotkeys.push_back(h);
                        },
                        {}, {}},
        platform::make_input_listener(), [] { return platform::open_screen_grabber(); });
    engine->start_listeners();
  }

  static void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/xdotool");
    const auto run = test::run_program(args);
    ASSERT_EQ(run.status, 0) << run.err;
  }
  // Waits until events.jsonl holds `count` lines (records arrive on the listener's thread).
  std::vector<Json> wait_for_lines(size_t count) {
    std::vector<Json> records;
    for (int i = 0; i < 300; ++i) {
      records.clear();
      const std::string text = test::read_file(engine->session_dir() / "events.jsonl");
      for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos) break;
        records.push_back(Json::parse(text.substr(at, end - at)));
        at = end + 1;
      }
      if (records.size() >= count) break;
      std::this_thread::sleep_for(20ms);
    }
    return records;
  }
};

TEST_F(X11Capture, ClicksOnBothMonitorsWithScreenshots) {
  const fs::path dir = engine->start_session("Two monitors");
  xdotool({"mousemove", "300", "400", "click", "1"});
  xdotool({"mousemove", "2500", "100", "click", "3"});
  xdotool({"mousemove", "2600", "100", "click", "2"});      // middle: never recorded
  xdotool({"mousemove", "2700", "100", "click", "4"});      // a wheel step: no click
  xdotool({"mousemove", "1000", "500", "click", "--repeat", "2", "--delay", "80", "1"});  // a double-click
  const auto records = wait_for_lines(3);
  std::this_thread::sleep_for(200ms);
  auto [folder, meta] = engine->stop_session();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["x"], 300);
  EXPECT_EQ(records[0]["y"], 400);
  EXPECT_EQ(records[0]["mon"].dump(), R"({"left":0,"top":0,"width":1920,"height":1080})");
  EXPECT_EQ(records[1]["button"], "right");
  EXPECT_EQ(records[1]["mon"]["left"], 1920);
  EXPECT_EQ(records[2]["x"], 1000);
  EXPECT_EQ(meta["n_clicks"], 3);
  EXPECT_EQ(meta["monitors"].dump(),
            R"([{"left":0,"top":0,"width":3840,"height":1080},{"left":0,"top":0,"width":1920,"height":1080},{"left":1920,"top":0,"width":1920,"height":1080}])");
  const auto shot = decode_image(test::read_file(dir / "shots/0002.png"));
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width, 1920);
  EXPECT_EQ(shot->height, 1080);
  EXPECT_EQ(shot->at(10, 10)[0], 0x33);
  EXPECT_EQ(shot->at(10, 10)[1], 0x66);
  EXPECT_EQ(shot->at(10, 10)[2], 0x99);
}

TEST_F(X11Capture, TypingAndHotkeys) {
  xdotool({"key", "ctrl+alt+r"});  // idle: only the hotkey
  engine->start_session("Typing");
  xdotool({"type", "--delay", "20", "héllo wörld"});
  xdotool({"key", "Return", "shift+a", "b", "BackSpace", "c", "Tab", "ctrl+c", "ctrl+alt+p"});
  const auto records = wait_for_lines(4);
  std::this_thread::sleep_for(100ms);
  engine->stop_session();
  std::vector<std::string> seen;
  for (const Json& r : records) seen.push_back(r.contains("special") ? "[" + r["special"].get<std::string>() + "]" : r["text"].get<std::string>());
  EXPECT_EQ(seen, (std::vector<std::string>{"héllo wörld", "[Enter]", "Ac", "[Tab]"}));
  std::lock_guard<std::mutex> hold(hotkey_lock);
  EXPECT_EQ(hotkeys, (std::vector<std::string>{"toggle", "pause"}));
}

TEST(X11Listener, NoDisplayIsAClearError) {
  test::ScopedEnv no_display("DISPLAY", ":4999");
  auto listener = platform::make_input_listener();
  struct Nothing : platform::InputHandler {
    void on_button(double, double, platform::MouseButton, bool) override {}
    void on_key(const platform::Key&, bool) override {}
  } handler;
  EXPECT_THROW(listener->start(handler), platform::InputError);
  EXPECT_THROW(platform::open_screen_grabber(), platform::ScreenError);
}

}  // namespace
}  // namespace stepquill
