// The listener thread polls one descriptor of the event source (libinput's own, or an
// epoll set of raw devices) and an eventfd by which stop() and wait_delivered() wake it.
// wait_delivered counts on the kernel: an event reported before the call is already
// readable, so draining every device after the wake-up delivers it.
#include "platform/linux/evdev_input.h"

#include <dirent.h>
#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <libinput.h>
#include <libudev.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace stepquill::platform {

std::string input_refused_message(WaylandDesktop desktop) {
  const std::string x11_session = desktop == WaylandDesktop::Gnome ? "choose 'GNOME on Xorg' at login"
                                  : desktop == WaylandDesktop::Kde ? "choose 'Plasma (X11)' at login"
                                                                   : "choose an X11 session at login";
  return "Stepquill cannot read the keyboard and mouse on this Wayland desktop, which lets no program watch "
         "another's input: add yourself to the 'input' group and log in again, or " +
         x11_session +
         ". Being in the 'input' group means every program you run could read the keyboard, passwords included.";
}

namespace {

constexpr const char* SYSTEM_DEVICES = "/dev/input";
// Names a Unix socket that stands in for every input device, for tests of the Wayland
// route on machines without any (see evdev_input.h).
constexpr const char* STREAM_VARIABLE = "STEPQUILL_INPUT_STREAM";

int64_t time_us_of(const input_event& event) {
  return int64_t(event.input_event_sec) * 1000000 + int64_t(event.input_event_usec);
}

class EventSource {
 public:
  virtual ~EventSource() = default;
  virtual int fd() const = 0;
  // Hands every event readable now to the decoder, without blocking.
  virtual void drain(EvdevDecoder& decoder) = 0;
};

// Devices read as the kernel writes them. After SYN_DROPPED (the device's buffer ran
// over) the rest of that report is unreliable and is skipped to its SYN_REPORT.
class RawDevices final : public EventSource {
 public:
  explicit RawDevices(std::vector<int> fds) : epoll_(epoll_create1(EPOLL_CLOEXEC)) {
    for (const int fd : fds) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      epoll_event wanted{};
      wanted.events = EPOLLIN;
      wanted.data.fd = fd;
      epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &wanted);
      devices_[fd] = Device{};
    }
  }
  ~RawDevices() override {
    for (const auto& [fd, device] : devices_) close(fd);
    close(epoll_);
  }
  int fd() const override { return epoll_; }

  void drain(EvdevDecoder& decoder) override {
    std::vector<int> gone;
    for (auto& [fd, device] : devices_) {
      if (!read_device(fd, device, decoder)) gone.push_back(fd);
    }
    for (const int fd : gone) {
      epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
      close(fd);
      devices_.erase(fd);
    }
    // Level-triggered: the set is readable again only when a device has more.
  }

 private:
  struct Device {
    std::vector<uint8_t> partial;  // a stream may split a record
    bool dropping = false;
  };

  // False when the device is gone (unplugged, or the stand-in closed).
  static bool read_device(int fd, Device& device, EvdevDecoder& decoder) {
    uint8_t buffer[64 * sizeof(input_event)];
    for (;;) {
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got == 0) return false;
      if (got < 0) return errno == EAGAIN || errno == EINTR;
      device.partial.insert(device.partial.end(), buffer, buffer + got);
      size_t used = 0;
      for (; used + sizeof(input_event) <= device.partial.size(); used += sizeof(input_event)) {
        input_event event;
        std::memcpy(&event, device.partial.data() + used, sizeof event);
        if (event.type == EV_SYN) {
          if (event.code == SYN_DROPPED) device.dropping = true;
          else if (event.code == SYN_REPORT) device.dropping = false;
        } else if (event.type == EV_KEY && !device.dropping) {
          decoder.key_event(event.code, event.value, time_us_of(event));
        }
      }
      device.partial.erase(device.partial.begin(), device.partial.begin() + long(used));
    }
  }

  int epoll_;
  std::map<int, Device> devices_;
};

// Whether an evdev device has keys or mouse buttons: the others (lid switch, power button
// aside, accelerometers) are of no interest.
bool types_or_clicks(int fd) {
  libevdev* dev = nullptr;
  if (libevdev_new_from_fd(fd, &dev) < 0) return false;
  const bool wanted = libevdev_has_event_code(dev, EV_KEY, KEY_A) || libevdev_has_event_code(dev, EV_KEY, BTN_LEFT);
  libevdev_free(dev);
  return wanted;
}

// /dev/input/event*, opened on the monotonic clock; `refused` tells whether any of them
// refused this user.
std::vector<int> open_raw_devices(const std::string& folder, bool& refused, bool& found) {
  std::vector<int> fds;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return fds;
  while (dirent* entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, "event", 5) != 0) continue;
    found = true;
    const std::string path = folder + "/" + entry->d_name;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      refused = refused || errno == EACCES || errno == EPERM;
      continue;
    }
    int clock = CLOCK_MONOTONIC;
    if (types_or_clicks(fd) && ioctl(fd, EVIOCSCLOCKID, &clock) == 0) {
      fds.push_back(fd);
    } else {
      close(fd);
    }
  }
  closedir(dir);
  return fds;
}

// The stand-in for the devices: a stream socket whose peer writes what a device would.
int connect_input_stream(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (path.size() >= sizeof address.sun_path || fd < 0) {
    if (fd >= 0) close(fd);
    throw InputError(std::string(STREAM_VARIABLE) + " names no usable socket: " + path);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size());
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    close(fd);
    throw InputError(std::string(STREAM_VARIABLE) + " names a socket that cannot be reached: " + path + " (" +
                     std::strerror(error) + ")");
  }
  return fd;
}

// libinput on the seat's devices: its times are on the monotonic clock, and its buttons
// include touchpad taps and the software buttons of clickpads.
class LibinputSeat final : public EventSource {
 public:
  // Nothing when libinput opened no device.
  static std::unique_ptr<LibinputSeat> open(bool& refused) {
    auto seat = std::unique_ptr<LibinputSeat>(new LibinputSeat);
    seat->udev_ = udev_new();
    if (!seat->udev_) return nullptr;
    seat->li_ = libinput_udev_create_context(&INTERFACE, seat.get(), seat->udev_);
    if (!seat->li_) return nullptr;
    const char* name = std::getenv("XDG_SEAT");
    if (libinput_udev_assign_seat(seat->li_, name && *name ? name : "seat0") != 0) return nullptr;
    libinput_dispatch(seat->li_);
    seat->drain_events(nullptr);
    refused = refused || seat->refused_;
    if (seat->devices_ == 0) return nullptr;
    return seat;
  }
  ~LibinputSeat() override {
    if (li_) libinput_unref(li_);
    if (udev_) udev_unref(udev_);
  }
  int fd() const override { return libinput_get_fd(li_); }
  void drain(EvdevDecoder& decoder) override {
    libinput_dispatch(li_);
    drain_events(&decoder);
  }

 private:
  LibinputSeat() = default;

  void drain_events(EvdevDecoder* decoder) {
    while (libinput_event* event = libinput_get_event(li_)) {
      switch (libinput_event_get_type(event)) {
        case LIBINPUT_EVENT_DEVICE_ADDED:
          ++devices_;
          follow_desktop(libinput_event_get_device(event));
          break;
        case LIBINPUT_EVENT_KEYBOARD_KEY:
          if (decoder) {
            libinput_event_keyboard* key = libinput_event_get_keyboard_event(event);
            decoder->key_event(libinput_event_keyboard_get_key(key),
                               libinput_event_keyboard_get_key_state(key) == LIBINPUT_KEY_STATE_PRESSED,
                               int64_t(libinput_event_keyboard_get_time_usec(key)));
          }
          break;
        case LIBINPUT_EVENT_POINTER_BUTTON:
          if (decoder) {
            libinput_event_pointer* button = libinput_event_get_pointer_event(event);
            decoder->key_event(libinput_event_pointer_get_button(button),
                               libinput_event_pointer_get_button_state(button) == LIBINPUT_BUTTON_STATE_PRESSED,
                               int64_t(libinput_event_pointer_get_time_usec(button)));
          }
          break;
        default:
          break;
      }
      libinput_event_destroy(event);
    }
  }

  // Our context is apart from the compositor's, which applies the desktop's pointer
  // settings to its own devices: ours take the same ones, so that a tap, a clickpad press
  // or a button is the click the desktop made of it, and the device's defaults where the
  // desktop does not say. (libinput's default for a clickpad is its button areas, GNOME's
  // is the number of fingers: a press in the bottom right is a left click there.)
  static void follow_desktop(libinput_device* device) {
    const PointerSettings desktop = desktop_pointer_settings();
    const bool touchpad = libinput_device_config_tap_get_finger_count(device) > 0;
    if (touchpad) {
      const bool on = desktop.tap_to_click.value_or(libinput_device_config_tap_get_default_enabled(device) ==
                                                    LIBINPUT_CONFIG_TAP_ENABLED);
      libinput_device_config_tap_set_enabled(device, on ? LIBINPUT_CONFIG_TAP_ENABLED : LIBINPUT_CONFIG_TAP_DISABLED);
      if (desktop.tap_button_map) {
        libinput_device_config_tap_set_button_map(device, *desktop.tap_button_map == PointerSettings::TapButtonMap::Lmr
                                                              ? LIBINPUT_CONFIG_TAP_MAP_LMR
                                                              : LIBINPUT_CONFIG_TAP_MAP_LRM);
      }
    }
    const uint32_t methods = libinput_device_config_click_get_methods(device);
    if (desktop.click_method && methods != LIBINPUT_CONFIG_CLICK_METHOD_NONE) {
      using Method = PointerSettings::ClickMethod;
      const libinput_config_click_method method = *desktop.click_method == Method::Areas
                                                      ? LIBINPUT_CONFIG_CLICK_METHOD_BUTTON_AREAS
                                                  : *desktop.click_method == Method::Fingers
                                                      ? LIBINPUT_CONFIG_CLICK_METHOD_CLICKFINGER
                                                      : LIBINPUT_CONFIG_CLICK_METHOD_NONE;
      if (method == LIBINPUT_CONFIG_CLICK_METHOD_NONE || (methods & method)) {
        libinput_device_config_click_set_method(device, method);
      }
    }
    const std::optional<bool> left_handed = touchpad ? desktop.touchpad_left_handed : desktop.mouse_left_handed;
    if (left_handed && libinput_device_config_left_handed_is_available(device)) {
      libinput_device_config_left_handed_set(device, *left_handed);
    }
  }

  static int open_restricted(const char* path, int flags, void* self) {
    const int fd = ::open(path, flags | O_CLOEXEC);
    if (fd >= 0) return fd;
    const int error = errno;
    if (error == EACCES || error == EPERM) static_cast<LibinputSeat*>(self)->refused_ = true;
    return -error;
  }
  static void close_restricted(int fd, void*) { ::close(fd); }
  static constexpr libinput_interface INTERFACE{&LibinputSeat::open_restricted, &LibinputSeat::close_restricted};

  udev* udev_ = nullptr;
  libinput* li_ = nullptr;
  int devices_ = 0;
  bool refused_ = false;
};

class EvdevInputListener final : public InputListener {
 public:
  EvdevInputListener(std::optional<std::vector<int>> given, std::string folder, KeymapNames keymap,
                     const CursorTimeline& cursor)
      : given_(std::move(given)), folder_(std::move(folder)), keymap_(std::move(keymap)), cursor_(cursor) {}
  ~EvdevInputListener() override {
    stop();
    if (given_) {
      for (const int fd : *given_) close(fd);
    }
  }

  void start(InputHandler& handler) override {
    std::lock_guard<std::mutex> control(control_lock_);
    if (thread_.joinable()) return;
    decoder_ = std::make_unique<EvdevDecoder>(handler, cursor_, keymap_);
    if (given_) {
      source_ = std::make_unique<RawDevices>(std::move(*given_));
      given_.reset();
    } else {
      source_ = open_seat(folder_);
    }
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
  }

  void stop() override {
    std::lock_guard<std::mutex> control(control_lock_);
    if (!thread_.joinable()) return;
    stopping_ = true;
    wake();
    thread_.join();
    source_.reset();
    decoder_.reset();
    close(wake_);
    wake_ = -1;
    std::lock_guard<std::mutex> hold(lock_);
    delivered_cv_.notify_all();
  }

  bool wait_delivered(std::chrono::milliseconds limit) override {
    uint64_t wanted = 0;
    {
      std::lock_guard<std::mutex> control(control_lock_);
      if (!thread_.joinable()) return false;
      {
        std::lock_guard<std::mutex> hold(lock_);
        wanted = ++requested_;
      }
      wake();
    }
    std::unique_lock<std::mutex> hold(lock_);
    return delivered_cv_.wait_for(hold, limit, [&] { return delivered_ >= wanted || stopping_; }) &&
           delivered_ >= wanted;
  }

 private:
  // libinput finds the seat's devices through udev, which knows only the system's folder.
  static std::unique_ptr<EventSource> open_seat(const std::string& folder) {
    bool refused = false, found = false;
    if (folder == SYSTEM_DEVICES) {
      const char* stream = std::getenv(STREAM_VARIABLE);
      if (stream && *stream) return std::make_unique<RawDevices>(std::vector<int>{connect_input_stream(stream)});
      if (auto seat = LibinputSeat::open(refused)) return seat;
    }
    std::vector<int> fds = open_raw_devices(folder, refused, found);
    if (!fds.empty()) return std::make_unique<RawDevices>(std::move(fds));
    if (refused) throw InputError(input_refused_message(current_session_kind().desktop));
    throw InputError(found ? "no keyboard or mouse among the input devices in " + folder
                           : "no input devices in " + folder + ": Stepquill cannot see the keyboard and mouse here");
  }

  void wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
  }

  void run() {
    pollfd watched[2] = {{source_->fd(), POLLIN, 0}, {wake_, POLLIN, 0}};
    while (!stopping_) {
      if (poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (watched[1].revents & POLLIN) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = read(wake_, &count, sizeof count);
        uint64_t asked = 0;
        {
          std::lock_guard<std::mutex> hold(lock_);
          asked = requested_;
        }
        source_->drain(*decoder_);
        std::lock_guard<std::mutex> hold(lock_);
        delivered_ = asked;
        delivered_cv_.notify_all();
      } else if (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        source_->drain(*decoder_);
      }
    }
  }

  std::optional<std::vector<int>> given_;
  std::string folder_;
  KeymapNames keymap_;
  const CursorTimeline& cursor_;
  std::unique_ptr<EvdevDecoder> decoder_;
  std::unique_ptr<EventSource> source_;
  int wake_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex control_lock_;
  std::mutex lock_;
  std::condition_variable delivered_cv_;
  uint64_t requested_ = 0, delivered_ = 0;
};

}  // namespace

std::unique_ptr<InputListener> make_evdev_input_listener(const KeymapNames& keymap, const CursorTimeline& cursor) {
  return std::make_unique<EvdevInputListener>(std::nullopt, SYSTEM_DEVICES, keymap, cursor);
}

std::unique_ptr<InputListener> make_evdev_input_listener_in(const std::string& folder, const KeymapNames& keymap,
                                                            const CursorTimeline& cursor) {
  return std::make_unique<EvdevInputListener>(std::nullopt, folder, keymap, cursor);
}

std::unique_ptr<InputListener> make_evdev_input_listener_on(std::vector<int> device_fds, const KeymapNames& keymap,
                                                            const CursorTimeline& cursor) {
  return std::make_unique<EvdevInputListener>(std::move(device_fds), "", keymap, cursor);
}

}  // namespace stepquill::platform
