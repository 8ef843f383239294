// The portal route on a private headless KDE desktop (KWin, the KDE portal, PipeWire and
// WirePlumber, started by with_kde_stack.sh): the first start waits on the portal's
// "Screen Sharing" dialog, answered with clicks through KWin's fake input; the second,
// from the kept token, shows none. And the host window on KWin's layer shell, as KWin's
// own picture of its output shows it.
//
// KWin 5.27 sends a screen cast of its virtual output the pointer but never a picture
// (only its DRM outputs report the damage that makes one), so the frames' pixels are
// checked on the GNOME stack alone.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/linux/portal_screen.h"
#include "platform/screen.h"
#include "platform/system.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/wayland/kwin_remote.h"
#include "tests/wayland/stack_helpers.h"

namespace stepquill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace test::stack;
using test::KWinRemote;

bool in_kde_stack() { return platform::get_env("STEPQUILL_KDE_STACK").has_value(); }
#define KDE_STACK_ONLY() \
  if (!in_kde_stack()) GTEST_SKIP() << "runs inside with_kde_stack.sh (headless KWin with the KDE portal)"

// Where the KDE portal's dialog, centred on the 1280x800 output, shows the output to pick
// (the card beside "New Virtual Output") and its "Share" and "Cancel" buttons.
constexpr Point OUTPUT_CARD{756, 375}, SHARE{757, 647}, CANCEL{845, 647};

int64_t now_us() { return platform::monotonic_us(std::chrono::steady_clock::now()); }

// The pointer moved through KWin comes back in the screen cast's cursor metadata, exactly
// there, with a time after the move.
void expect_pointer_reported_at(KWinRemote& remote, const platform::CursorHistory& cursors, Point to) {
  const int64_t moved = now_us();
  remote.move_to(to.x, to.y);
  EXPECT_TRUE(eventually([&] {
    const auto latest = cursors.position_at(INT64_MAX);
    return latest && latest->time_us >= moved && latest->x == to.x && latest->y == to.y;
  })) << "pointer at " << to.x << "," << to.y;
}

TEST(KdeStack, DialogOnceThenTheSavedTokenWithThePointer) {
  KDE_STACK_ONLY();
  test::TempDir dir;
  const platform::PortalOptions options{dir.path() / "Stepquill" / "screencast_restore_token", 60s};
  KWinRemote remote;
  auto cursors = std::make_shared<platform::CursorHistory>();
  {
    auto capture = answering_with(
        [&] {
          remote.click(OUTPUT_CARD.x, OUTPUT_CARD.y);
          remote.click(SHARE.x, SHARE.y);
        },
        [&] { return std::make_unique<platform::PortalCapture>(options, cursors); });
    EXPECT_FALSE(capture->portal().offered_token());
    EXPECT_EQ(capture->portal().cursor_mode(), platform::CursorMode::Metadata);
    ASSERT_TRUE(fs::exists(options.token_file)) << "the restore token is kept";
  }

  // Nobody answers now: the start passes only if the token spares the dialog.
  auto capture = std::make_unique<platform::PortalCapture>(options, cursors);
  EXPECT_TRUE(capture->portal().offered_token());
  expect_the_one_monitor(*capture);
  // KWin reports the pointer only when it moves, and a move before the stream runs is
  // lost: the pointer wanders until a first report arrives.
  int step = 0;
  ASSERT_TRUE(eventually([&] {
    remote.move_to(640 + (++step % 2), 400);
    return cursors->position_at(INT64_MAX).has_value();
  })) << "no pointer report";
  // A middle and the output's corners: KWin's positions are the output's pixels.
  for (const Point target : {Point{300, 200}, Point{900, 650}, Point{0, 0}, Point{1279, 799}}) {
    expect_pointer_reported_at(remote, *cursors, target);
  }
  EXPECT_FALSE(kept_token(options.token_file).empty());
}

TEST(KdeStack, ACancelledDialogIsARefusal) {
  KDE_STACK_ONLY();
  test::TempDir dir;
  KWinRemote remote;
  std::string said;
  answering_with([&] { remote.click(CANCEL.x, CANCEL.y); },
                 [&] {
                   try {
                     platform::PortalCapture({dir.path() / "token", 60s}, std::make_shared<platform::CursorHistory>());
                   } catch (const platform::ScreenError& e) {
                     said = e.what();
                   }
                   return 0;
                 });
  EXPECT_NE(said.find("screen sharing was refused"), std::string::npos) << said;
  EXPECT_FALSE(fs::exists(dir.path() / "token"));
}

// The host window on KWin's layer shell: at the output's top right, 14 pixels from its
// right edge and 54 from its top, 400 wide, drawn, and its warning line in orange (there
// are no input devices here).
TEST(KdeStack, HostWindowStandsAtTheTopRightWithItsWarningLine) {
  KDE_STACK_ONLY();
  test::TempDir app, config;
  test::ScopedEnv app_env{"STEPQUILL_APP_DIR", app.path()};
  test::ScopedEnv config_env{"XDG_CONFIG_HOME", config.path()};
  test::Background host({STEPQUILL_HOST_PROGRAM}, (app.path() / "host.log").string());
  const auto at = [](const KWinRemote::Picture& p, int x, int y) {
    return pixel(p.rgb, Rect{0, 0, p.width, p.height}, x, y);
  };
  const auto lit = [&](const KWinRemote::Picture& p, int x, int y) {
    const auto rgb = at(p, x, y);
    return rgb[0] > 4 || rgb[1] > 4 || rgb[2] > 4;  // the desktop behind is black
  };
  const auto warning_pixels = [&](const KWinRemote::Picture& p) {
    int n = 0;
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        const auto rgb = at(p, x, y);
        n += rgb[0] > 200 && rgb[1] > 120 && rgb[1] < 200 && rgb[2] < 120;
      }
    }
    return n;
  };
  KWinRemote::Picture shown;
  // The web view's first page can take a while under the sanitizers on a loaded machine:
  // the limit only guards a window that never draws.
  const bool drawn = eventually([&] {
    shown = KWinRemote::screenshot();
    return lit(shown, 1000, 200) && warning_pixels(shown) > 100;
  }, 120s);
  ASSERT_TRUE(drawn) << "the host window never showed its warning (lit at 1000,200: " << lit(shown, 1000, 200)
                     << ", warning pixels: " << warning_pixels(shown) << "); it said:\n"
                     << test::read_file(app.path() / "host.log");
  const int row = 200, column = 1000;
  int left = column, right = column, top = row;
  while (left > 0 && lit(shown, left - 1, row)) --left;
  while (right < shown.width - 1 && lit(shown, right + 1, row)) ++right;
  while (top > 0 && lit(shown, column, top - 1)) --top;
  EXPECT_EQ(left, 1280 - 14 - 400);
  EXPECT_EQ(right, 1280 - 14 - 1);
  EXPECT_EQ(top, 54);
  EXPECT_NE(test::read_file(app.path() / "host.log").find("no input devices in /dev/input"), std::string::npos);
}

}  // namespace
}  // namespace stepquill
