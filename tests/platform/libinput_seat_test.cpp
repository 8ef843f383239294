// Touchpad taps and clickpad buttons as the seat's reader gets them from libinput: a fake
// clickpad in a umockdev testbed (tests/fixtures/input/), fed the kernel's multitouch
// reports at the test's own times on the monotonic clock.
//
// The program runs under umockdev's preload, which it adds itself (see main), and in a
// mount namespace of its own (see PrivateUdevRecords).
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

constexpr const char* DEVICE_NODE = "/dev/input/event7";
constexpr const char* DEVICE_PATH = "/sys/devices/virtual/input/input7/event7";
// Generous: it only guards against a hang, as libinput's own timeouts decide when it answers.
constexpr milliseconds HANG_LIMIT{10000};
constexpr int64_t LEAD_US = 100'000;

// libudev counts a device as set up only once udev has written its record under
// /run/udev/data, and libinput skips any device it finds that is not; umockdev's testbed
// redirects /sys and /dev but not /run. The records go to a /run of this process's own.
class PrivateUdevRecords {
 public:
  static bool set_up(std::string& why) {
    static std::string failure = [] {
      if (unshare(CLONE_NEWNS) != 0) return "no private mount namespace: " + std::string(std::strerror(errno));
      if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0 || mkdir("/run/udev", 0755) != 0 ||
          mkdir("/run/udev/data", 0755) != 0) {
        return "no private /run: " + std::string(std::strerror(errno));
      }
      return std::string();
    }();
    why = failure;
    return failure.empty();
  }
};

// The clickpad of tests/fixtures/input/ in a testbed of its own. Its node is a pseudo
// terminal whose other end the test writes; libinput checks the node it opened against the
// device through the node's number, which is the terminal's, so the device takes that number.
class FakeClickpad {
 public:
  FakeClickpad() : testbed_(umockdev_testbed_new()) {
    GError* error = nullptr;
    const std::string fixtures = STEPQUILL_TEST_FIXTURES "/input/";
    if (!umockdev_testbed_load_ioctl(testbed_, DEVICE_NODE, (fixtures + "clickpad.ioctl").c_str(), &error) ||
        !umockdev_testbed_add_from_file(testbed_, (fixtures + "clickpad.umockdev").c_str(), &error)) {
      ADD_FAILURE() << "the fake clickpad: " << error->message;
      g_error_free(error);
      return;
    }
    writer_ = umockdev_testbed_get_dev_fd(testbed_, DEVICE_NODE);
    const int node = ioctl(writer_, TIOCGPTPEER, O_RDONLY | O_NOCTTY);
    struct stat st {};
    fstat(node, &st);
    close(node);
    const std::string number = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    umockdev_testbed_set_property(testbed_, DEVICE_PATH, "MAJOR", std::to_string(major(st.st_rdev)).c_str());
    umockdev_testbed_set_property(testbed_, DEVICE_PATH, "MINOR", std::to_string(minor(st.st_rdev)).c_str());
    umockdev_testbed_set_attribute(testbed_, DEVICE_PATH, "dev", number.c_str());
    gchar* sys = umockdev_testbed_get_sys_dir(testbed_);
    std::filesystem::create_directory_symlink("../../devices/virtual/input/input7/event7",
                                              std::string(sys) + "/dev/char/" + number);
    g_free(sys);
    // udev's record: when it set the device up, and the properties its rules gave it.
    record_ = "/run/udev/data/c" + number;
    std::ofstream(record_) << "I:1000000\nE:ID_INPUT=1\nE:ID_INPUT_TOUCHPAD=1\nG:seat\n";
  }
  ~FakeClickpad() {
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

// Reports of the pad, each frame at its own time in microseconds and closed by SYN_REPORT.
class Gesture {
 public:
  explicit Gesture(int64_t start_us) : time_us_(start_us) {}
  Gesture& at(int64_t offset_ms, std::vector<std::pair<uint16_t, std::pair<uint16_t, int32_t>>> codes) {
    frame_us_ = time_us_ + offset_ms * 1000;
    for (const auto& [type, code_value] : codes) add(type, code_value.first, code_value.second);
    add(EV_SYN, SYN_REPORT, 0);
    return *this;
  }
  const std::vector<input_event>& events() const { return events_; }

 private:
  void add(uint16_t type, uint16_t code, int32_t value) {
    input_event event{};
    event.input_event_sec = frame_us_ / 1000000;
    event.input_event_usec = frame_us_ % 1000000;
    event.type = type;
    event.code = code;
    event.value = value;
    events_.push_back(event);
  }
  int64_t time_us_, frame_us_ = 0;
  std::vector<input_event> events_;
};

using Codes = std::vector<std::pair<uint16_t, std::pair<uint16_t, int32_t>>>;

// A finger put down in `slot` at (x, y) of the pad (4000 x 2400 units), with the single-touch
// axes the kernel reports beside the slots.
Codes finger_down(int slot, int x, int y) {
  return {{EV_ABS, {ABS_MT_SLOT, slot}}, {EV_ABS, {ABS_MT_TRACKING_ID, 10 + slot}}, {EV_ABS, {ABS_MT_POSITION_X, x}},
          {EV_ABS, {ABS_MT_POSITION_Y, y}}, {EV_ABS, {ABS_X, x}},                   {EV_ABS, {ABS_Y, y}}};
}
Codes finger_moved(int x, int y) {
  return {{EV_ABS, {ABS_MT_POSITION_X, x}}, {EV_ABS, {ABS_MT_POSITION_Y, y}}, {EV_ABS, {ABS_X, x}}, {EV_ABS, {ABS_Y, y}}};
}
Codes joined(Codes a, const Codes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
const Codes ONE_FINGER = {{EV_KEY, {BTN_TOUCH, 1}}, {EV_KEY, {BTN_TOOL_FINGER, 1}}};
const Codes LIFTED = {{EV_ABS, {ABS_MT_SLOT, 0}}, {EV_ABS, {ABS_MT_TRACKING_ID, -1}}, {EV_KEY, {BTN_TOUCH, 0}},
                      {EV_KEY, {BTN_TOOL_FINGER, 0}}};

Gesture tap(int64_t t) {
  return std::move(Gesture(t).at(0, joined(finger_down(0, 2000, 1000), ONE_FINGER)).at(40, LIFTED));
}
Gesture two_finger_tap(int64_t t) {
  return std::move(Gesture(t)
                       .at(0, joined(finger_down(0, 1500, 1000), ONE_FINGER))
                       .at(10, joined(finger_down(1, 2500, 1000),
                                      {{EV_KEY, {BTN_TOOL_FINGER, 0}}, {EV_KEY, {BTN_TOOL_DOUBLETAP, 1}}}))
                       .at(50, {{EV_ABS, {ABS_MT_SLOT, 0}},
                                {EV_ABS, {ABS_MT_TRACKING_ID, -1}},
                                {EV_ABS, {ABS_MT_SLOT, 1}},
                                {EV_ABS, {ABS_MT_TRACKING_ID, -1}},
                                {EV_KEY, {BTN_TOUCH, 0}},
                                {EV_KEY, {BTN_TOOL_DOUBLETAP, 0}}}));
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
  return std::move(Gesture(t)
                       .at(0, joined(finger_down(0, x, y), ONE_FINGER))
                       .at(20, {{EV_KEY, {BTN_LEFT, 1}}})
                       .at(60, {{EV_KEY, {BTN_LEFT, 0}}})
                       .at(80, LIFTED));
}

int64_t now_us() { return monotonic_us(std::chrono::steady_clock::now()); }

// The desktop's tap-to-click setting, which the reader follows, in GSettings' memory backend.
bool set_tap_to_click(bool on) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.peripherals.touchpad", TRUE) : nullptr;
  if (!schema) return false;
  g_settings_schema_unref(schema);
  GSettings* settings = g_settings_new("org.gnome.desktop.peripherals.touchpad");
  g_settings_set_boolean(settings, "tap-to-click", on);
  g_object_unref(settings);
  return true;
}

TEST(LibinputSeat, TapsAndClickpadButtonsAreClicksWhereThePointerWas) {
  std::string why;
  if (!PrivateUdevRecords::set_up(why)) GTEST_SKIP() << why << " (root places the fake pad's udev record)";
  // The press lands where the pointer was when the finger touched (sample `at_touch`);
  // everything after 30 ms, the release of a tap among it, where it went next.
  const struct {
    const char* name;
    bool tapping;
    Gesture (*gesture)(int64_t);
    Lines expected;
  } cases[] = {
      {"a one-finger tap is a left click, released when libinput's tap time runs out", true, tap,
       {"button left 640,400 down", "button left 900,500 up"}},
      {"a two-finger tap is a right click", true, two_finger_tap,
       {"button right 640,400 down", "button right 900,500 up"}},
      {"a tap with tapping off is nothing", false, tap, {}},
      {"a finger moving the pointer is no tap", true, slide, {}},
      {"a press in the bottom right is the right button", true,
       [](int64_t t) { return press(t, 3000, 2330); }, {"button right 640,400 down", "button right 900,500 up"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!set_tap_to_click(c.tapping)) GTEST_SKIP() << "GNOME's touchpad settings are not installed";
    FakeClickpad pad;
    CursorHistory cursor;
    test::InputReports reports;
    auto listener = make_evdev_input_listener(KeymapNames{}, cursor);
    ASSERT_NO_THROW(listener->start(reports));
    // Stamped ahead of the clock, so that however late the listener reads the gesture, it
    // finds it whole before libinput's tap time (counted from the touch) runs out.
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
