// The Wayland session's detection, and its input read from the devices: a socket stands in
// for each device, carrying the kernel's event records.
#include <gtest/gtest.h>
#include <linux/input.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "platform/linux/cursor_timeline.h"
#include "platform/linux/evdev_input.h"
#include "platform/linux/own_window_pointer.h"
#include "platform/linux/session_kind.h"
#include "tests/support/input_reports.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace stepquill::platform {
namespace {

TEST(SessionKind, FromTheEnvironment) {
  using Env = std::map<std::string, std::string>;
  const struct {
    const char* name;
    Env env;
    DisplayServer server;
    WaylandDesktop desktop;
    bool blocked;
  } cases[] = {
      {"nothing", {}, DisplayServer::None, WaylandDesktop::Other, false},
      {"X11", {{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}, {"XDG_CURRENT_DESKTOP", "GNOME"}},
       DisplayServer::X11, WaylandDesktop::Other, false},
      {"an empty WAYLAND_DISPLAY is none", {{"DISPLAY", ":1"}, {"WAYLAND_DISPLAY", ""}}, DisplayServer::X11,
       WaylandDesktop::Other, false},
      {"GNOME with XWayland's DISPLAY",
       {{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}},
       DisplayServer::Wayland, WaylandDesktop::Gnome, false},
      {"the session type alone",
       {{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "KDE"}}, DisplayServer::Wayland,
       WaylandDesktop::Kde, false},
      {"GNOME Classic", {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "GNOME-Classic:GNOME"}},
       DisplayServer::Wayland, WaylandDesktop::Gnome, false},
      {"sway", {{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "sway"}}, DisplayServer::Wayland,
       WaylandDesktop::Wlroots, true},
      {"Hyprland", {{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "Hyprland"}}, DisplayServer::Wayland,
       WaylandDesktop::Wlroots, true},
      {"sway naming no desktop", {{"WAYLAND_DISPLAY", "wayland-1"}, {"SWAYSOCK", "/run/user/1000/sway-ipc.sock"}},
       DisplayServer::Wayland, WaylandDesktop::Wlroots, true},
      {"another compositor tries the portal", {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "weston"}},
       DisplayServer::Wayland, WaylandDesktop::Other, false},
      {"sway's name in an X11 session", {{"DISPLAY", ":0"}, {"XDG_CURRENT_DESKTOP", "sway"}}, DisplayServer::X11,
       WaylandDesktop::Other, false},
  };
  for (const auto& c : cases) {
    const SessionKind kind = detect_session_kind([&](const std::string& name) -> std::optional<std::string> {
      const auto found = c.env.find(name);
      return found == c.env.end() ? std::nullopt : std::optional<std::string>(found->second);
    });
    EXPECT_EQ(kind.server, c.server) << c.name;
    EXPECT_EQ(kind.desktop, c.desktop) << c.name;
    const auto blocker = session_blocker(kind);
    EXPECT_EQ(blocker.has_value(), c.blocked) << c.name;
    if (blocker) {
      EXPECT_NE(blocker->find("pointer positions are unavailable"), std::string::npos) << c.name;
      EXPECT_NE(blocker->find(kind.desktop_name), std::string::npos) << c.name << ": names the desktop";
    }
  }
}

TEST(CursorHistory, GivesWhereThePointerWasAtATime) {
  CursorHistory history(3);
  EXPECT_FALSE(history.position_at(5).has_value());
  history.add({1000, 10, 10});
  history.add({3000, 30, 30});
  history.add({2000, 20, 20});  // a stream that reported late: taken in its place
  const struct {
    int64_t t;
    double x;
  } cases[] = {
      {0, 10},     // before every sample: the first, as nothing came before
      {1900, 10},  // a sample just after is a move after this time
      {2000, 20}, {2999, 20}, {9000, 30},  // a pointer at rest reports nothing new
  };
  for (const auto& c : cases) EXPECT_EQ(history.position_at(c.t)->x, c.x) << "at " << c.t;
  history.add({4000, 40, 40});  // over capacity: the oldest goes
  EXPECT_EQ(history.position_at(0)->x, 20);
}

using Reports = test::InputReports;

// One kernel event: EV_KEY with its code and value (1 down, 0 up, 2 repeat) at a time in
// microseconds, then the SYN_REPORT that ends it.
struct Ev {
  uint16_t code;
  int32_t value;
  int64_t time_us = 0;
};

void send(int fd, const std::vector<Ev>& events) {
  std::vector<input_event> records;
  for (const Ev& e : events) {
    input_event key{};
    key.input_event_sec = e.time_us / 1000000;
    key.input_event_usec = e.time_us % 1000000;
    key.type = EV_KEY;
    key.code = e.code;
    key.value = e.value;
    input_event syn = key;
    syn.type = EV_SYN;
    syn.code = SYN_REPORT;
    syn.value = 0;
    records.push_back(key);
    records.push_back(syn);
  }
  ASSERT_EQ(write(fd, records.data(), records.size() * sizeof(input_event)),
            ssize_t(records.size() * sizeof(input_event)));
}

// A listener reading a socket as its one device, with a keymap of the test's choosing.
class Device {
 public:
  Device(const KeymapNames& keymap, const CursorTimeline& cursor) {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    writer_ = pair[0];
    listener_ = make_evdev_input_listener_on({pair[1]}, keymap, cursor);
    listener_->start(reports_);
  }
  ~Device() {
    listener_->stop();
    close(writer_);
  }
  std::vector<std::string> play(const std::vector<Ev>& events) {
    send(writer_, events);
    EXPECT_TRUE(listener_->wait_delivered(std::chrono::seconds(10)));
    return reports_.taken();
  }
  int writer() const { return writer_; }
  InputListener& listener() { return *listener_; }

 private:
  int writer_ = -1;
  Reports reports_;
  std::unique_ptr<InputListener> listener_;
};

using Lines = std::vector<std::string>;

KeymapNames keymap(const char* layout) {
  KeymapNames names;
  names.layout = layout;
  return names;
}

TEST(EvdevInput, DecodesKeysWithTheDesktopKeymap) {
  const KeymapNames us = keymap("us");
  const KeymapNames de = keymap("de");
  const struct {
    const char* name;
    KeymapNames keymap;
    std::vector<Ev> events;
    Lines expected;
  } cases[] = {
      {"a letter", us, {{KEY_A, 1}, {KEY_A, 0}}, {"key 'a' vk65 down", "key 'a' vk65 up"}},
      {"Shift gives the shifted character and the same key code",
       us,
       {{KEY_LEFTSHIFT, 1}, {KEY_A, 1}, {KEY_A, 0}, {KEY_LEFTSHIFT, 0}, {KEY_A, 1}},
       {"key Shift down", "key 'A' vk65 down", "key 'A' vk65 up", "key Shift up", "key 'a' vk65 down"}},
      {"the layout's own letters: Y of a German keyboard types z",
       de,
       {{KEY_Y, 1}, {KEY_SEMICOLON, 1}},
       {"key 'z' vk90 down", "key 'ö' vk0 down"}},
      {"AltGr and its third level", de, {{KEY_RIGHTALT, 1}, {KEY_Q, 1}}, {"key AltGr down", "key '@' vk81 down"}},
      {"right Alt on a US keyboard", us, {{KEY_RIGHTALT, 1}}, {"key AltRight down"}},
      {"a dead key has no character", de, {{KEY_EQUAL, 1}}, {"key (none) vk0 down"}},
      {"the start hotkey: Ctrl and Alt held, then R as virtual key 82",
       us,
       {{KEY_LEFTCTRL, 1}, {KEY_LEFTALT, 1}, {KEY_R, 1}, {KEY_R, 0}},
       {"key CtrlLeft down", "key AltLeft down", "key '\x12' vk82 down", "key '\x12' vk82 up"}},
      {"the pause hotkey's P", us, {{KEY_LEFTCTRL, 1}, {KEY_LEFTALT, 1}, {KEY_P, 1}},
       {"key CtrlLeft down", "key AltLeft down", "key '\x10' vk80 down"}},
      {"a held key repeats as presses and changes no modifier",
       us,
       {{KEY_LEFTSHIFT, 1}, {KEY_LEFTSHIFT, 2}, {KEY_LEFTSHIFT, 0}, {KEY_B, 1}, {KEY_B, 2}},
       {"key Shift down", "key Shift down", "key Shift up", "key 'b' vk66 down", "key 'b' vk66 down"}},
      {"named keys", us, {{KEY_ENTER, 1}, {KEY_F5, 1}, {KEY_SPACE, 1}},
       {"key Enter down", "key F5 down", "key Space down"}},
  };
  CursorHistory cursor;
  for (const auto& c : cases) {
    Device device(c.keymap, cursor);
    EXPECT_EQ(device.play(c.events), c.expected) << c.name;
  }
}

TEST(EvdevInput, PlacesEachButtonWhereThePointerWasAtItsTime) {
  CursorHistory cursor;
  Device device(keymap("us"), cursor);
  EXPECT_EQ(device.play({{BTN_LEFT, 1, 5000}, {BTN_LEFT, 0, 5100}}), Lines{})
      << "before the streams report the pointer, a click would have no place";
  cursor.add({1'000'000, 100, 200});
  cursor.add({2'000'000, -1500, 40});  // a monitor left of the primary one
  const struct {
    const char* name;
    std::vector<Ev> events;
    Lines expected;
  } cases[] = {
      {"left, before the pointer moved on", {{BTN_LEFT, 1, 1'999'999}, {BTN_LEFT, 0, 1'999'999}},
       {"button left 100,200 down", "button left 100,200 up"}},
      {"right, once it had moved", {{BTN_RIGHT, 1, 2'000'000}}, {"button right -1500,40 down"}},
      {"middle and side buttons", {{BTN_MIDDLE, 1, 2'100'000}, {BTN_SIDE, 1, 2'100'000}},
       {"button middle -1500,40 down", "button other -1500,40 down"}},
      {"a touch contact is no click without libinput", {{BTN_TOUCH, 1, 2'100'000}, {BTN_TOOL_FINGER, 1, 2'100'000}},
       {}},
  };
  for (const auto& c : cases) EXPECT_EQ(device.play(c.events), c.expected) << c.name;

  set_pointer_in_own_window(true);
  EXPECT_EQ(device.play({{BTN_LEFT, 1, 2'200'000}, {KEY_A, 1, 2'200'000}}), Lines{"key 'a' vk65 down"})
      << "a click on Stepquill's own window is not the task's; typing still is";
  set_pointer_in_own_window(false);
  EXPECT_EQ(device.play({{BTN_LEFT, 1, 2'300'000}}), Lines{"button left -1500,40 down"});
}

TEST(EvdevInput, SkipsAReportTheDeviceDroppedAndSurvivesItsEnd) {
  CursorHistory cursor;
  Device device(keymap("us"), cursor);
  input_event dropped[4] = {};
  dropped[0].type = EV_SYN;
  dropped[0].code = SYN_DROPPED;
  dropped[1].type = EV_KEY;
  dropped[1].code = KEY_X;
  dropped[1].value = 1;
  dropped[2].type = EV_SYN;
  dropped[2].code = SYN_REPORT;
  dropped[3] = dropped[1];
  dropped[3].code = KEY_C;
  // Split inside a record, as a stream may deliver it.
  const auto* bytes = reinterpret_cast<const uint8_t*>(dropped);
  ASSERT_EQ(write(device.writer(), bytes, 30), 30);
  ASSERT_EQ(write(device.writer(), bytes + 30, sizeof dropped - 30), ssize_t(sizeof dropped - 30));
  EXPECT_EQ(device.play({}), Lines{"key 'c' vk67 down"});
  shutdown(device.writer(), SHUT_WR);  // the device is unplugged
  EXPECT_TRUE(device.listener().wait_delivered(std::chrono::seconds(10)));
}

TEST(EvdevInput, RefusedDevicesSayWhatToDoAndWhatItMeans) {
  const struct {
    WaylandDesktop desktop;
    const char* what_to_do;
  } cases[] = {
      {WaylandDesktop::Gnome, "add yourself to the 'input' group and log in again, or choose 'GNOME on Xorg' at login"},
      {WaylandDesktop::Kde, "add yourself to the 'input' group and log in again, or choose 'Plasma (X11)' at login"},
      {WaylandDesktop::Other, "add yourself to the 'input' group and log in again, or choose an X11 session at login"},
  };
  for (const auto& c : cases) {
    const std::string said = input_refused_message(c.desktop);
    EXPECT_NE(said.find(c.what_to_do), std::string::npos) << said;
    EXPECT_NE(said.find("every program you run could read the keyboard"), std::string::npos) << said;
  }
  test::TempDir devices;
  devices.write("event0", "");
  chmod((devices.path() / "event0").c_str(), 0600);
  chmod(devices.path().c_str(), 0755);
  // Root opens any device; the refusal is seen by a user without rights.
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    CursorHistory cursor;
    Reports reports;
    auto listener = make_evdev_input_listener_in(devices.path().string(), keymap("us"), cursor);
    try {
      listener->start(reports);
    } catch (const InputError& error) {
      _exit(error.what() == input_refused_message(current_session_kind().desktop) ? 0 : 1);
    }
    _exit(2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  if (getuid() != 0) {
    ASSERT_EQ(WEXITSTATUS(status), 3);
    GTEST_SKIP() << "needs root to become a user without rights";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: another message, 2: no refusal, 3: could not change user";

  test::TempDir empty;
  CursorHistory cursor;
  Reports reports;
  auto listener = make_evdev_input_listener_in(empty.path().string(), keymap("us"), cursor);
  try {
    listener->start(reports);
    ADD_FAILURE() << "started with no device";
  } catch (const InputError& error) {
    EXPECT_NE(std::string(error.what()).find("no input devices"), std::string::npos) << error.what();
  }
}

TEST(KeymapNames, FromTheSystemKeyboardFile) {
  EXPECT_EQ(keymap_names_from_default_keyboard("# KEYBOARD CONFIGURATION FILE\nXKBMODEL=\"pc105\"\n"
                                               "XKBLAYOUT=\"de,us\"\nXKBVARIANT=\"nodeadkeys,\"\n"
                                               "XKBOPTIONS=\"grp:alt_shift_toggle\"\nBACKSPACE=\"guess\"\n"),
            (KeymapNames{"", "pc105", "de,us", "nodeadkeys,", "grp:alt_shift_toggle"}));
}

}  // namespace
}  // namespace stepquill::platform

namespace stepquill::platform {
namespace {

// Both programs pick the Wayland backend from the session, even with XWayland's DISPLAY,
// and end with the reason before any session folder exists.
TEST(WaylandPrograms, SayWhyTheyCannotRecordBeforeRecording) {
  const bool devices_here = std::filesystem::exists("/dev/input");
  const struct {
    const char* name;
    std::vector<std::string> argv;
    const char* desktop;
    const char* said;
  } cases[] = {
      {"stepquill-record on sway", {STEPQUILL_RECORD_PROGRAM, "--title", "x"}, "sway", "pointer positions are unavailable"},
      {"stepquill --terminal on sway", {STEPQUILL_HOST_PROGRAM, "--terminal"}, "sway", "pointer positions are unavailable"},
      {"stepquill-record on GNOME without devices", {STEPQUILL_RECORD_PROGRAM, "--title", "x"}, "ubuntu:GNOME",
       "no input devices in /dev/input"},
      {"stepquill --terminal on GNOME without devices", {STEPQUILL_HOST_PROGRAM, "--terminal"}, "ubuntu:GNOME",
       "no input devices in /dev/input"},
  };
  for (const auto& c : cases) {
    if (devices_here && std::string(c.desktop) != "sway") continue;  // it would record for real
    test::TempDir home, app;
    const test::ProgramRun run = test::run_program(
        c.argv, {"WAYLAND_DISPLAY=wayland-stepquill-test", "DISPLAY=:4999", std::string("XDG_CURRENT_DESKTOP=") + c.desktop,
                 "HOME=" + home.path().string(), "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
                 "STEPQUILL_APP_DIR=" + app.path().string()});
    EXPECT_EQ(run.status, 1) << c.name << "\n" << run.out << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << c.name << "\n" << run.err;
    const auto sessions = app.path() / "sessions";
    EXPECT_TRUE(!std::filesystem::exists(sessions) || std::filesystem::is_empty(sessions)) << c.name;
  }
}

}  // namespace
}  // namespace stepquill::platform
