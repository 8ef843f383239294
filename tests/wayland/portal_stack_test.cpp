// The portal route on a real desktop: headless mutter with the GNOME portal, PipeWire and
// WirePlumber, started by with_portal_stack.sh. The first start waits on the desktop's
// "Screen Share" dialog, which this test answers with clicks through mutter's
// RemoteDesktop; the second start, with the token the first one saved, shows none.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <future>
#include <thread>

#include "engine/capture_engine.h"
#include "pipeline/image/image.h"
#include "pipeline/session/json_io.h"
#include "platform/linux/portal_screen.h"
#include "platform/system.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/wayland/mutter_remote.h"
#include "tests/wayland/stack_helpers.h"

namespace stepquill {
namespace {

using namespace std::chrono_literals;
using namespace test::stack;
using platform::Rect;

TEST(PortalStack, DialogOnceThenTheSavedTokenWithFramesAndPointer) {
  if (!in_stack()) GTEST_SKIP() << "runs inside with_portal_stack.sh (headless mutter with the GNOME portal)";
  test::TempDir dir;
  const platform::PortalOptions options{dir.path() / "Stepquill" / "screencast_restore_token", 60s};
  test::MutterRemote remote;

  // First run: the dialog is answered by clicks.
  auto cursors = std::make_shared<platform::CursorHistory>();
  {
    auto capture = answering_the_dialog(remote, [&] { return std::make_unique<platform::PortalCapture>(options, cursors); });
    EXPECT_FALSE(capture->portal().offered_token());
    EXPECT_EQ(capture->portal().cursor_mode(), platform::CursorMode::Metadata);
    ASSERT_TRUE(std::filesystem::exists(options.token_file)) << "the restore token is kept";
  }

  // Second run: no clicks at all; it starts because the token needs no dialog. (Only now
  // the window: a full-screen one would stand in front of the dialog.)
  const auto window = settled_window(remote, dir.path() / "window.log");
  auto capture = std::make_unique<platform::PortalCapture>(options, cursors);
  EXPECT_TRUE(capture->portal().offered_token());

  expect_the_one_monitor(*capture);

  // The frames show the window: red on the left, blue on the right.
  std::vector<uint8_t> shot;
  EXPECT_TRUE(eventually([&] {
    shot = capture->grab(MONITOR);
    return near(pixel(shot, MONITOR, 100, 400), RED) &&
           near(pixel(shot, MONITOR, 1180, 400), BLUE);
  })) << what_mutter_shows(remote) << "; the portal's stream: left " << describe(pixel(shot, MONITOR, 100, 400))
      << " right " << describe(pixel(shot, MONITOR, 1180, 400)) << " after " << capture->streams().frames_received()
      << " frames";
  // A part of the desktop: its own pixels, at its own place.
  const Rect part{600, 100, 100, 10};
  const std::vector<uint8_t> piece = capture->grab(part);
  ASSERT_EQ(piece.size(), size_t(100 * 10 * 3));
  EXPECT_TRUE(near(pixel(piece, part, 0, 0), RED));
  EXPECT_TRUE(near(pixel(piece, part, 99, 9), BLUE));

  // Pointer positions set through RemoteDesktop come back with times after the move.
  for (const Point target : {Point{300, 200}, Point{900, 650}}) {
    const int64_t moved = platform::monotonic_us(std::chrono::steady_clock::now());
    remote.move_to(target.x, target.y);
    EXPECT_TRUE(eventually([&] {
      const auto latest = cursors->position_at(INT64_MAX);
      return latest && latest->time_us >= moved && latest->x == target.x && latest->y == target.y;
    })) << "pointer at " << target.x << "," << target.y;
  }

  // The token the last start returned stays kept for the next run.
  EXPECT_FALSE(kept_token(options.token_file).empty());
}

// The engine as the program runs it: the run's one portal session serves the click's
// screenshot and the screen video, so the user is asked once.
TEST(PortalStack, OneSessionServesScreenshotsAndVideo) {
  if (!in_stack()) GTEST_SKIP() << "runs inside with_portal_stack.sh (headless mutter with the GNOME portal)";
  test::TempDir sessions;
  test::MutterRemote remote;
  std::vector<std::string> warnings;
  Settings cfg(Json{{"video_fps", 10}});
  CaptureEngine engine(cfg, sessions.path(),
                       EngineCallbacks{{}, [&](const std::string& w) { warnings.push_back(w); },
                                       [&](const std::string& n) { warnings.push_back(n); }},
                       nullptr, [] { return platform::open_portal_screen_grabber(); });
  // The program's own token file, from a first run that showed the dialog; the window
  // follows, and the recording's start then asks nobody.
  answering_the_dialog(remote, [] {
    return platform::PortalCapture({platform::portal_token_file(), 60s}, std::make_shared<platform::CursorHistory>()).monitors();
  });
  ASSERT_TRUE(std::filesystem::exists(platform::portal_token_file()));
  const auto window = settled_window(remote, sessions.path() / "window.log");
  const std::filesystem::path dir = engine.start_session("portal");
  ASSERT_TRUE(platform::portal_capture_started());

  // A click once the window shows: its screenshot is the monitor with the window.
  std::vector<uint8_t> latest;
  ASSERT_TRUE(eventually([&] {
    latest = platform::shared_portal_capture()->grab(MONITOR);
    return near(pixel(latest, MONITOR, 100, 400), RED) && near(pixel(latest, MONITOR, 1180, 400), BLUE);
  })) << what_mutter_shows(remote) << "; the portal's stream: left " << describe(pixel(latest, MONITOR, 100, 400))
      << " after " << platform::shared_portal_capture()->streams().frames_received() << " frames";
  engine._on_click(1000, 300, platform::MouseButton::Left, true);
  engine._drain_clicks();
  const std::optional<RgbImage> shot = decode_image(read_text_file(dir / "shots" / "0001.png"));
  ASSERT_TRUE(shot.has_value());
  ASSERT_EQ(shot->width, 1280);
  ASSERT_EQ(shot->height, 800);
  EXPECT_TRUE(near({shot->at(100, 400)[0], shot->at(100, 400)[1], shot->at(100, 400)[2]}, RED));
  EXPECT_TRUE(near({shot->at(1180, 400)[0], shot->at(1180, 400)[1], shot->at(1180, 400)[2]}, BLUE));
  const Json click = Json::parse(read_text_file(dir / "events.jsonl"));
  EXPECT_EQ(click["mon"], (Json{{"left", 0}, {"top", 0}, {"width", 1280}, {"height", 800}}));

  std::this_thread::sleep_for(1500ms);
  engine.stop_session();
  for (const std::string& w : warnings) EXPECT_EQ(w.find("screen video"), std::string::npos) << w;
  // The video's last frame shows the window, colour for colour (after H.264's conversion).
  const auto video_pixel = [&](int x, int y) -> std::array<uint8_t, 3> {
    const auto frame = test::run_program({platform::find_on_path("ffmpeg").string(), "-v", "error", "-sseof", "-0.5",
                                          "-i", (dir / "screen.mp4").string(), "-frames:v", "1", "-vf",
                                          "crop=2:2:" + std::to_string(x) + ":" + std::to_string(y), "-f", "rawvideo",
                                          "-pix_fmt", "rgb24", "-"});
    if (frame.out.size() != 12) return {};
    return {uint8_t(frame.out[0]), uint8_t(frame.out[1]), uint8_t(frame.out[2])};
  };
  const auto loosely = [](std::array<uint8_t, 3> got, std::array<uint8_t, 3> want) {
    for (int i = 0; i < 3; ++i) {
      if (std::abs(int(got[i]) - int(want[i])) > 24) return false;
    }
    return true;
  };
  EXPECT_TRUE(loosely(video_pixel(100, 400), RED)) << describe(video_pixel(100, 400));
  EXPECT_TRUE(loosely(video_pixel(1180, 400), BLUE)) << describe(video_pixel(1180, 400));
}

}  // namespace
}  // namespace stepquill
