// Touchpad taps and clickpad buttons as the seat's reader gets them from libinput: a fake
// clickpad (and a mouse) in a umockdev testbed (tests/fixtures/input/), fed the kernel's
// reports at the test's own times on the monotonic clock.
//
// The program runs under umockdev's preload, which it adds itself (see main), and in a
// mount namespace of its own (see private_run).
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/cursor_timeline.h"
#include "platform/linux/evdev_input.h"
#include "tests/support/input_reports.h"

namespace stepquill::platform {
namespace {

using Lines = std::vector<std::string>;
using std::chrono::milliseconds;

// A device of tests/fixtures/input/: its node, its place in sysfs, and the properties udev's
// rules would give it.
struct Fixture {
  const char* name;
  const char* node;
  const char* sys_path;
  const char* udev_properties;
};
const Fixture CLICKPAD{"clickpad", "/dev/input/event7", "/devices/virtual/input/input7/event7",
                       "E:ID_INPUT=1\nE:ID_INPUT_TOUCHPAD=1\n"};
const Fixture MOUSE{"mouse", "/dev/input/event8", "/devices/virtual/input/input8/event8",
                    "E:ID_INPUT=1\nE:ID_INPUT_MOUSE=1\n"};
// Generous: it only guards against a hang, as libinput's own timeouts decide when it answers.
constexpr milliseconds HANG_LIMIT{10000};
constexpr int64_t LEAD_US = 100'000;

// libudev counts a device as set up only once udev has written its record under
// /run/udev/data, and libinput skips any device it finds that is not; umockdev's testbed
// redirects /sys and /dev but not /run. The records go to a /run of this process's own, in
// a mount namespace of its own: empty when that worked, else why not.
std::string private_run() {
  static const std::string failure = [] {
    if (unshare(CLONE_NEWNS) != 0) return "no private mount namespace: " + std::string(std::strerror(errno));
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0 || mkdir("/run/udev", 0755) != 0 ||
        mkdir("/run/udev/data", 0755) != 0) {
      return "no private /run: " + std::string(std::strerror(errno));
    }
    return std::string();
  }();
  return failure;
}

// A device of tests/fixtures/input/ in a testbed of its own. Its node is a pseudo terminal
// whose other end the test writes; libinput checks the node it opened against the device
// through the node's number, which is the terminal's, so the device takes that number.
class FakeDevice {
 public:
  explicit FakeDevice(const Fixture& fixture) : testbed_(umockdev_testbed_new()) {
    GError* error = nullptr;
    const std::string files = STEPQUILL_TEST_FIXTURES "/input/" + std::string(fixture.name);
    if (!umockdev_testbed_load_ioctl(testbed_, fixture.node, (files + ".ioctl").c_str(), &error) ||
        !umockdev_testbed_add_from_file(testbed_, (files + ".umockdev").c_str(), &error)) {
      ADD_FAILURE() << "the fake " << fixture.name << ": " << error->message;
      g_error_free(error);
      return;
    }
    writer_ = umockdev_testbed_get_dev_fd(testbed_, fixture.node);
    const int node = ioctl(writer_, TIOCGPTPEER, O_RDONLY | O_NOCTTY);
    struct stat st {};
    if (node < 0 || fstat(node, &st) != 0) ADD_FAILURE() << "the fake device's node: " << std::strerror(errno);
    if (node >= 0) close(node);
    const std::string number = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    const std::string path = std::string("/sys") + fixture.sys_path;
    umockdev_testbed_set_property(testbed_, path.c_str(), "MAJOR", std::to_string(major(st.st_rdev)).c_str());
    umockdev_testbed_set_property(testbed_, path.c_str(), "MINOR", std::to_string(minor(st.st_rdev)).c_str());
    umockdev_testbed_set_attribute(testbed_, path.c_str(), "dev", number.c_str());
    gchar* sys = umockdev_testbed_get_sys_dir(testbed_);
    std::filesystem::create_directory_symlink(std::string("../..") + fixture.sys_path,
                                              std::string(sys) + "/dev/char/" + number);
    g_free(sys);
    // udev's record: when it set the device up, and the properties its rules gave it.
    record_ = "/run/udev/data/c" + number;
    std::ofstream(record_) << "I:1000000\n" << fixture.udev_properties << "G:seat\n";
  }
  ~FakeDevice() {
    if (!record_.empty()) std::filesystem::remove(record_);
    g_object_unref(testbed_);
  }

  // Writes the events in one go, so that libinput reads each gesture whole.
  void write(const std::vector<input_event>& events) const {
    const auto size = ssize_t(events.size() * sizeof(input_event));
    ASSERT_EQ(::write(writer_, events.data(), size_t(size)), size);
  }

 private:
  UMockdevTestbed* testbed_;
  int writer_ = -1;
  std::string record_;
};

struct Code {
  uint16_t type, code;
  int32_t value;
};
using Codes = std::vector<Code>;

// Reports of the pad, each frame at its own time and closed by SYN_REPORT.
class Gesture {
 public:
  explicit Gesture(int64_t start_us) : start_us_(start_us) {}
  Gesture& at(int64_t offset_ms, const Codes& codes) {
    const int64_t time_us = start_us_ + offset_ms * 1000;
    for (const Code& c : codes) add(c, time_us);
    add({EV_SYN, SYN_REPORT, 0}, time_us);
    return *this;
  }
  const std::vector<input_event>& events() const { return events_; }

 private:
  void add(const Code& c, int64_t time_us) {
    input_event event{};
    event.input_event_sec = time_us / 1000000;
    event.input_event_usec = time_us % 1000000;
    event.type = c.type;
    event.code = c.code;
    event.value = c.value;
    events_.push_back(event);
  }
  int64_t start_us_;
  std::vector<input_event> events_;
};

// A finger put down in `slot` at (x, y) of the pad (4000 x 2400 units), with the single-touch
// axes the kernel reports beside the slots.
Codes finger_down(int slot, int x, int y) {
  return {{EV_ABS, ABS_MT_SLOT, slot}, {EV_ABS, ABS_MT_TRACKING_ID, 10 + slot}, {EV_ABS, ABS_MT_POSITION_X, x},
          {EV_ABS, ABS_MT_POSITION_Y, y}, {EV_ABS, ABS_X, x},                   {EV_ABS, ABS_Y, y}};
}
Codes finger_moved(int x, int y) {
  return {{EV_ABS, ABS_MT_POSITION_X, x}, {EV_ABS, ABS_MT_POSITION_Y, y}, {EV_ABS, ABS_X, x}, {EV_ABS, ABS_Y, y}};
}
Codes joined(Codes a, const Codes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
const Codes ONE_FINGER = {{EV_KEY, BTN_TOUCH, 1}, {EV_KEY, BTN_TOOL_FINGER, 1}};
const Codes LIFTED = {{EV_ABS, ABS_MT_SLOT, 0}, {EV_ABS, ABS_MT_TRACKING_ID, -1}, {EV_KEY, BTN_TOUCH, 0},
                      {EV_KEY, BTN_TOOL_FINGER, 0}};
const Codes SECOND_FINGER = {{EV_KEY, BTN_TOOL_FINGER, 0}, {EV_KEY, BTN_TOOL_DOUBLETAP, 1}};
const Codes BOTH_LIFTED = {{EV_ABS, ABS_MT_SLOT, 0}, {EV_ABS, ABS_MT_TRACKING_ID, -1}, {EV_ABS, ABS_MT_SLOT, 1},
                           {EV_ABS, ABS_MT_TRACKING_ID, -1}, {EV_KEY, BTN_TOUCH, 0}, {EV_KEY, BTN_TOOL_DOUBLETAP, 0}};
const Codes PRESSED = {{EV_KEY, BTN_LEFT, 1}};
const Codes RELEASED = {{EV_KEY, BTN_LEFT, 0}};

Gesture tap(int64_t t) {
  return std::move(Gesture(t).at(0, joined(finger_down(0, 2000, 1000), ONE_FINGER)).at(40, LIFTED));
}
Gesture two_finger_tap(int64_t t) {
  return std::move(Gesture(t)
                       .at(0, joined(finger_down(0, 1500, 1000), ONE_FINGER))
                       .at(10, joined(finger_down(1, 2500, 1000), SECOND_FINGER))
                       .at(50, BOTH_LIFTED));
}
// A finger sliding 30 mm to the right, as when moving the pointer, within a tap's time.
Gesture slide(int64_t t) {
  Gesture gesture(t);
  gesture.at(0, joined(finger_down(0, 1000, 1000), ONE_FINGER));
  for (int step = 1; step <= 6; ++step) gesture.at(10 * step, finger_moved(1000 + 200 * step, 1000));
  return std::move(gesture.at(70, LIFTED));
}
// The whole surface pressed down by a finger resting at (x, y).
Gesture press(int64_t t, int x, int y) {
  return std::move(
      Gesture(t).at(0, joined(finger_down(0, x, y), ONE_FINGER)).at(20, PRESSED).at(60, RELEASED).at(80, LIFTED));
}
// Two fingers resting side by side, pressing the surface together.
Gesture two_finger_press(int64_t t) {
  return std::move(Gesture(t)
                       .at(0, joined(finger_down(0, 1500, 1000), ONE_FINGER))
                       .at(10, joined(finger_down(1, 2300, 1000), SECOND_FINGER))
                       .at(20, PRESSED)
                       .at(60, RELEASED)
                       .at(80, BOTH_LIFTED));
}
Gesture bottom_right_press(int64_t t) { return press(t, 3000, 2330); }

int64_t now_us() { return monotonic_us(std::chrono::steady_clock::now()); }

// GNOME's touchpad and mouse settings, which the reader follows, in GSettings' memory
// backend: the schemas' defaults but for the keys given.
struct Desktop {
  bool tap_to_click = true;
  const char* click_method = nullptr;  // GNOME's default: "fingers"
  const char* tap_button_map = nullptr;
  const char* left_handed = nullptr;  // the touchpad's; GNOME's default: "mouse"
  bool mouse_left_handed = false;
};

GSettings* installed_settings(const char* schema_id) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, schema_id, TRUE) : nullptr;
  if (!schema) return nullptr;
  g_settings_schema_unref(schema);
  return g_settings_new(schema_id);
}

bool set_desktop(const Desktop& desktop) {
  GSettings* touchpad = installed_settings("org.gnome.desktop.peripherals.touchpad");
  GSettings* mouse = installed_settings("org.gnome.desktop.peripherals.mouse");
  if (touchpad) {
    g_settings_set_boolean(touchpad, "tap-to-click", desktop.tap_to_click);
    for (const auto& [key, value] : {std::pair{"click-method", desktop.click_method},
                                     std::pair{"tap-button-map", desktop.tap_button_map},
                                     std::pair{"left-handed", desktop.left_handed}}) {
      if (value) g_settings_set_string(touchpad, key, value);
      else g_settings_reset(touchpad, key);
    }
    g_object_unref(touchpad);
  }
  if (mouse) {
    g_settings_set_boolean(mouse, "left-handed", desktop.mouse_left_handed);
    g_object_unref(mouse);
  }
  return touchpad && mouse;
}

TEST(LibinputSeat, TapsAndClickpadPressesAreTheClicksTheDesktopMakes) {
  const std::string why = private_run();
  if (!why.empty()) GTEST_SKIP() << why << " (root places the fake pad's udev record)";
  // The pointer is at 640,400 until 30 ms into each gesture, then at 900,500: a press lands
  // where the pointer was when the finger touched, its release (a tap's when libinput's tap
  // time runs out) where the pointer was by then.
  const struct {
    const char* name;
    Desktop desktop;
    Gesture (*gesture)(int64_t);
    Lines expected;
  } cases[] = {
      {"a one-finger tap is a left click, released when libinput's tap time runs out", {}, tap,
       {"button left 640,400 down", "button left 900,500 up"}},
      {"a two-finger tap is a right click", {}, two_finger_tap,
       {"button right 640,400 down", "button right 900,500 up"}},
      {"a two-finger tap is a middle click where the desktop maps it so", {.tap_button_map = "lmr"}, two_finger_tap,
       {"button middle 640,400 down", "button middle 900,500 up"}},
      {"a tap with tapping off is nothing", {.tap_to_click = false}, tap, {}},
      {"a finger moving the pointer is no tap", {}, slide, {}},
      {"a press in the bottom right is a left click where fingers count, GNOME's default", {}, bottom_right_press,
       {"button left 640,400 down", "button left 900,500 up"}},
      {"a press in the bottom right is a right click where areas count", {.click_method = "areas"},
       bottom_right_press, {"button right 640,400 down", "button right 900,500 up"}},
      {"a two-finger press is a right click where fingers count", {.click_method = "fingers"}, two_finger_press,
       {"button right 640,400 down", "button right 900,500 up"}},
      {"a left-handed touchpad swaps the button areas: the bottom right is a left click",
       {.click_method = "areas", .left_handed = "left"}, bottom_right_press,
       {"button left 640,400 down", "button left 900,500 up"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!set_desktop(c.desktop)) GTEST_SKIP() << "GNOME's touchpad and mouse settings are not installed";
    FakeDevice pad(CLICKPAD);
    CursorHistory cursor;
    test::InputReports reports;
    auto listener = make_evdev_input_listener(KeymapNames{}, cursor);
    ASSERT_NO_THROW(listener->start(reports));
    // Stamped ahead of the clock: libinput's tap time counts from the touch's stamp, so even a
    // listener that reads the gesture late and in pieces finds it whole in time.
    const int64_t t = now_us() + LEAD_US;
    cursor.add({t - 1'000'000, 640, 400});
    cursor.add({t + 30'000, 900, 500});
    pad.write(c.gesture(t).events());
    EXPECT_TRUE(reports.wait_for(c.expected.size(), HANG_LIMIT));
    // Then a left press after it: once that is in, libinput has said all it had to say about
    // the gesture, as it reports in order.
    pad.write(press(std::max(now_us(), t + 100'000) + LEAD_US, 1000, 800).events());
    Lines expected = c.expected;
    expected.insert(expected.end(), {"button left 900,500 down", "button left 900,500 up"});
    EXPECT_TRUE(reports.wait_for(expected.size(), HANG_LIMIT));
    listener->stop();
    EXPECT_EQ(reports.taken(), expected);
  }
}

TEST(LibinputSeat, MouseButtonsAreTheDesktopsForALeftHandedUser) {
  const std::string why = private_run();
  if (!why.empty()) GTEST_SKIP() << why << " (root places the fake mouse's udev record)";
  const Codes left = {{EV_KEY, BTN_LEFT, 1}}, left_up = {{EV_KEY, BTN_LEFT, 0}};
  const Codes right = {{EV_KEY, BTN_RIGHT, 1}}, right_up = {{EV_KEY, BTN_RIGHT, 0}};
  const struct {
    const char* name;
    bool left_handed;
    Lines expected;
  } cases[] = {
      {"right-handed: as pressed", false,
       {"button left 640,400 down", "button left 640,400 up", "button right 640,400 down", "button right 640,400 up"}},
      {"left-handed: swapped", true,
       {"button right 640,400 down", "button right 640,400 up", "button left 640,400 down", "button left 640,400 up"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!set_desktop({.mouse_left_handed = c.left_handed})) GTEST_SKIP() << "GNOME's mouse settings are not installed";
    FakeDevice mouse(MOUSE);
    CursorHistory cursor;
    test::InputReports reports;
    auto listener = make_evdev_input_listener(KeymapNames{}, cursor);
    ASSERT_NO_THROW(listener->start(reports));
    const int64_t t = now_us() + LEAD_US;
    cursor.add({t - 1'000'000, 640, 400});
    mouse.write(Gesture(t).at(0, left).at(50, left_up).at(100, right).at(150, right_up).events());
    EXPECT_TRUE(reports.wait_for(c.expected.size(), HANG_LIMIT));
    listener->stop();
    EXPECT_EQ(reports.taken(), c.expected);
  }
}

}  // namespace
}  // namespace stepquill::platform

// umockdev's preload redirects /sys and /dev to the testbed and answers the device's ioctls;
// it must be loaded before the program starts, so the program starts itself again with it.
// (An address-sanitized build would refuse a library loaded ahead of its runtime.)
int main(int argc, char** argv) {
  const char* preload = std::getenv("LD_PRELOAD");
  if (!preload || !std::strstr(preload, "libumockdev-preload")) {
    const std::string preloads = std::string("libumockdev-preload.so.0") + (preload ? ":" + std::string(preload) : "");
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asan_options = (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
    setenv("LD_PRELOAD", preloads.c_str(), 1);
    setenv("ASAN_OPTIONS", asan_options.c_str(), 1);
    execv("/proc/self/exe", argv);
    std::perror("starting again with umockdev's preload");
    return 1;
  }
  // The desktop's settings in memory, set by the test.
  setenv("GSETTINGS_BACKEND", "memory", 1);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
