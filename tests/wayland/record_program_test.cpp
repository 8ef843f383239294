// A whole recording through `stepquill-record` on the headless GNOME desktop: the portal's
// dialog answered once by clicks, the pointer moved through mutter's RemoteDesktop, and
// buttons and keys written into a socket that stands in for the input device
// (STEPQUILL_INPUT_STREAM). The second run starts from the kept token with nobody to
// answer a dialog.
#include <gtest/gtest.h>
#include <linux/input.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>

#include "pipeline/image/image.h"
#include "pipeline/session/json_io.h"
#include "platform/linux/cursor_timeline.h"
#include "platform/process.h"
#include "tests/support/evdev_records.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/wayland/mutter_remote.h"
#include "tests/wayland/recorder_run.h"
#include "tests/wayland/stack_helpers.h"

namespace stepquill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace test::stack;
using namespace test::recorder;

// Moves the pointer through RemoteDesktop and clicks there through the device once mutter
// reports the pointer at its new place beside its frames, then waits for the click's record.
void click_at(test::MutterRemote& remote, const platform::CursorHistory& mutter_cursor, InputStream& device,
              const fs::path& session, Point at) {
  const int64_t moved = now_us();
  remote.move_to(at.x, at.y);
  ASSERT_TRUE(eventually([&] {
    const auto latest = mutter_cursor.position_at(INT64_MAX);
    return latest && latest->time_us >= moved && latest->x == at.x && latest->y == at.y;
  })) << "mutter never reported the pointer at " << at.x << "," << at.y;
  const size_t before = clicks_in(records_of(session));
  // The recorder's stream of the same monitor gets the same report in the same moment, but
  // its thread may not have run yet, and nothing of the recorder tells when it has: without
  // this pause the press could come first and take the place before (seen here by 2-30 ms).
  std::this_thread::sleep_for(250ms);
  device.tap(BTN_LEFT);
  ASSERT_TRUE(eventually([&] { return clicks_in(records_of(session)) == before + 1; }))
      << "no record of the click at " << at.x << "," << at.y;
}

TEST(RecordProgram, RecordsClicksWithPositionsAndScreenshotsThenStartsFromTheToken) {
  if (!in_stack()) GTEST_SKIP() << "runs inside with_portal_stack.sh (headless mutter with the GNOME portal)";
  RecorderPlace place;  // no token yet: the dialog shows
  test::MutterRemote remote;
  // Where mutter has put the pointer, from its own stream of the monitor (one reader at a time).
  auto mutter_cursor = std::make_shared<platform::CursorHistory>();
  auto mutter_view = std::make_unique<platform::PipeWireStreams>(
      -1, std::vector<platform::PortalStream>{{remote.monitor_node(), MONITOR}}, mutter_cursor);
  const fs::path token = place.config.path() / "Stepquill" / "screencast_restore_token";

  // First run: the recording starts once the dialog is answered by clicks.
  fs::path first_session;
  {
    InputStream device(place.socket_path);
    Recorder recorder(place.sockets.path() / "first.log", "First run");
    ASSERT_TRUE(device.accept_recorder()) << recorder.said();
    ASSERT_TRUE(answering_the_dialog(remote, [&] { return eventually([&] { return recorder.recording(); }, 60s); }))
        << recorder.said();
    first_session = recorder.session();
    EXPECT_TRUE(fs::exists(token)) << "the restore token is kept";

    click_at(remote, *mutter_cursor, device, first_session, {300, 200});
    device.tap(KEY_H);
    device.tap(KEY_I);
    click_at(remote, *mutter_cursor, device, first_session, {900, 650});
    device.chord({KEY_LEFTCTRL, KEY_LEFTALT, KEY_R});  // the stop hotkey, from the device too
    EXPECT_EQ(recorder.program.wait_for_exit(), 0) << recorder.said();
    EXPECT_NE(recorder.said().find(first_session.string() + "\n"), std::string::npos) << recorder.said();
  }
  const std::vector<Json> records = records_of(first_session);
  ASSERT_EQ(records.size(), 3u) << test::read_file(first_session / "events.jsonl");
  const struct {
    size_t index;
    int64_t x, y;
  } clicks[] = {{0, 300, 200}, {2, 900, 650}};
  for (const auto& c : clicks) {
    const Json& r = records[c.index];
    EXPECT_EQ(r["kind"], "click");
    EXPECT_EQ(r["button"], "left");
    EXPECT_EQ(r["x"], c.x) << r.dump();
    EXPECT_EQ(r["y"], c.y) << r.dump();
    EXPECT_EQ(r["mon"], (Json{{"left", 0}, {"top", 0}, {"width", 1280}, {"height", 800}}));
    const std::optional<RgbImage> shot = decode_image(test::read_file(first_session / r["shot"].get<std::string>()));
    ASSERT_TRUE(shot.has_value());
    EXPECT_EQ(shot->width, 1280);
    EXPECT_EQ(shot->height, 800);
  }
  EXPECT_EQ(records[1]["kind"], "type");
  EXPECT_EQ(records[1]["text"], "hi");

  // Second run: the window first, so the stream shows it from its start; nobody answers a
  // dialog now, so the recording starts only if the kept token spares it.
  mutter_view.reset();
  const auto window = settled_window(remote, place.sockets.path() / "window.log");
  mutter_view = std::make_unique<platform::PipeWireStreams>(
      -1, std::vector<platform::PortalStream>{{remote.monitor_node(), MONITOR}}, mutter_cursor);
  InputStream device(place.socket_path);
  Recorder recorder(place.sockets.path() / "second.log", "Second run");
  ASSERT_TRUE(device.accept_recorder()) << recorder.said();
  ASSERT_TRUE(eventually([&] { return recorder.recording(); }, 30s)) << "a dialog waits?\n" << recorder.said();
  const fs::path session = recorder.session();
  click_at(remote, *mutter_cursor, device, session, {100, 400});
  click_at(remote, *mutter_cursor, device, session, {1180, 400});
  device.chord({KEY_LEFTCTRL, KEY_LEFTALT, KEY_R});
  EXPECT_EQ(recorder.program.wait_for_exit(), 0) << recorder.said();
  const std::vector<Json> second = records_of(session);
  ASSERT_EQ(second.size(), 2u) << test::read_file(session / "events.jsonl");
  EXPECT_EQ(second[0]["x"], 100);
  EXPECT_EQ(second[1]["x"], 1180);
  // The screenshots show the window: red on the left, blue on the right, in both.
  for (const Json& r : second) {
    const fs::path png = session / r["shot"].get<std::string>();
    EXPECT_TRUE(near(shot_pixel(png, 100, 400), RED)) << describe(shot_pixel(png, 100, 400));
    EXPECT_TRUE(near(shot_pixel(png, 1180, 400), BLUE)) << describe(shot_pixel(png, 1180, 400));
  }
}

// The dialog cancelled: the recorder says why and records nothing, not a session without
// screenshots.
TEST(RecordProgram, ACancelledDialogStartsNoRecording) {
  if (!in_stack()) GTEST_SKIP() << "runs inside with_portal_stack.sh (headless mutter with the GNOME portal)";
  RecorderPlace place;
  test::MutterRemote remote;
  InputStream device(place.socket_path);
  Recorder recorder(place.sockets.path() / "recorder.log", "Cancelled");
  ASSERT_TRUE(device.accept_recorder()) << recorder.said();
  std::atomic<bool> ended{false};
  std::thread canceller([&] {
    while (!ended) {
      remote.click(CANCEL_BUTTON.x, CANCEL_BUTTON.y);
      std::this_thread::sleep_for(500ms);
    }
  });
  const std::string refused = "stepquill-record: Stepquill cannot record the screen: screen sharing was refused";
  const bool said = eventually([&] { return recorder.said().find(refused) != std::string::npos; }, 60s);
  ended = true;
  canceller.join();
  ASSERT_TRUE(said) << recorder.said();
  EXPECT_EQ(recorder.program.wait_for_exit(), 1) << recorder.said();
  const fs::path sessions = place.app.path() / "sessions";
  EXPECT_TRUE(!fs::exists(sessions) || fs::is_empty(sessions)) << "no session folder";
  EXPECT_FALSE(fs::exists(place.config.path() / "Stepquill" / "screencast_restore_token"));
}

// The process that owns a name on the session bus.
int owner_of(const std::string& name) {
  const test::ProgramRun run = test::run_program(
      {platform::find_on_path("gdbus").string(), "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
       "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", name});
  const size_t at = run.out.find("uint32 ");
  return at == std::string::npos ? -1 : std::atoi(run.out.c_str() + at + 7);
}

// The desktop's sharing ends during a recording: here the GNOME portal's backend, which
// holds mutter's screen-cast session, ends, and mutter closes the session with it (as
// when the user revokes the sharing). The recorder says so and pauses, rather than giving
// every later click the last frame it had.
TEST(RecordProgram, SaysWhenTheDesktopStopsSharingAndRecordsNoStaleScreenshots) {
  if (!in_stack()) GTEST_SKIP() << "runs inside with_portal_stack.sh (headless mutter with the GNOME portal)";
  RecorderPlace place;
  test::MutterRemote remote;
  auto mutter_cursor = std::make_shared<platform::CursorHistory>();
  platform::PipeWireStreams mutter_view(-1, {{remote.monitor_node(), MONITOR}}, mutter_cursor);

  InputStream device(place.socket_path);
  Recorder recorder(place.sockets.path() / "recorder.log", "Sharing ends");
  ASSERT_TRUE(device.accept_recorder()) << recorder.said();
  ASSERT_TRUE(answering_the_dialog(remote, [&] { return eventually([&] { return recorder.recording(); }, 60s); }))
      << recorder.said();
  const fs::path session = recorder.session();
  click_at(remote, *mutter_cursor, device, session, {400, 300});

  const int backend = owner_of("org.freedesktop.impl.portal.desktop.gnome");
  ASSERT_GT(backend, 0);
  ASSERT_EQ(kill(backend, SIGTERM), 0);
  ASSERT_TRUE(eventually([&] { return recorder.said().find("Screenshots stopped") != std::string::npos; }))
      << recorder.said();
  EXPECT_NE(recorder.said().find("the desktop stopped sharing the screen"), std::string::npos) << recorder.said();
  device.chord({KEY_LEFTCTRL, KEY_LEFTALT, KEY_P});  // a resume would record clicks without screenshots
  device.tap(BTN_LEFT);
  device.chord({KEY_LEFTCTRL, KEY_LEFTALT, KEY_R});
  EXPECT_EQ(recorder.program.wait_for_exit(), 0) << recorder.said();
  EXPECT_EQ(recorder.said().find("Recording again"), std::string::npos) << recorder.said();
  EXPECT_EQ(clicks_in(records_of(session)), 1u) << test::read_file(session / "events.jsonl");
  const Json meta = Json::parse(test::read_file(session / "meta.json"));
  EXPECT_EQ(meta["n_clicks"], 1);
}

}  // namespace
}  // namespace stepquill
