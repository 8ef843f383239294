#include "tests/wayland/kwin_remote.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "fake-input-client-protocol.h"

namespace stepquill::test {

namespace {

constexpr uint32_t BTN_LEFT = 0x110;

}  // namespace

struct KWinRemote::Wayland {
  wl_display* display = nullptr;
  org_kde_kwin_fake_input* input = nullptr;
  ~Wayland() {
    if (input) org_kde_kwin_fake_input_destroy(input);
    if (display) wl_display_disconnect(display);
  }
};

KWinRemote::KWinRemote() : wayland_(std::make_unique<Wayland>()) {
  wayland_->display = wl_display_connect(nullptr);
  if (!wayland_->display) throw std::runtime_error("no Wayland display");
  wl_registry* registry = wl_display_get_registry(wayland_->display);
  static const wl_registry_listener listener{
      [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
        auto* self = static_cast<Wayland*>(data);
        if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4) {
          self->input = static_cast<org_kde_kwin_fake_input*>(
              wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
        }
      },
      [](void*, wl_registry*, uint32_t) {}};
  wl_registry_add_listener(registry, &listener, wayland_.get());
  wl_display_roundtrip(wayland_->display);
  wl_registry_destroy(registry);
  if (!wayland_->input) throw std::runtime_error("KWin offers no fake input (are its permission checks off?)");
  org_kde_kwin_fake_input_authenticate(wayland_->input, "stepquill tests", "answering the test desktop");
  wl_display_roundtrip(wayland_->display);
}

KWinRemote::~KWinRemote() = default;

void KWinRemote::move_to(double x, double y) {
  org_kde_kwin_fake_input_pointer_motion_absolute(wayland_->input, wl_fixed_from_double(x), wl_fixed_from_double(y));
  wl_display_roundtrip(wayland_->display);
}

void KWinRemote::click(double x, double y) {
  move_to(x, y);
  org_kde_kwin_fake_input_button(wayland_->input, BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
  org_kde_kwin_fake_input_button(wayland_->input, BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
  wl_display_roundtrip(wayland_->display);
}

void KWinRemote::key(uint32_t code) {
  org_kde_kwin_fake_input_keyboard_key(wayland_->input, code, WL_KEYBOARD_KEY_STATE_PRESSED);
  org_kde_kwin_fake_input_keyboard_key(wayland_->input, code, WL_KEYBOARD_KEY_STATE_RELEASED);
  wl_display_roundtrip(wayland_->display);
}

KWinRemote::Picture KWinRemote::screenshot() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    if (error) g_error_free(error);
    throw std::runtime_error("no session bus");
  }
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  // KWin writes the pixels into the pipe from its own thread while it answers, so they are
  // read on another thread until KWin closes its end.
  std::vector<uint8_t> raw;
  std::thread reader([&raw, fd = ends[0]] {
    uint8_t chunk[65536];
    for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) raw.insert(raw.end(), chunk, chunk + got);
    close(fd);
  });
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&ends[1], 1);  // takes the write end
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "include-cursor", g_variant_new_boolean(FALSE));
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureWorkspace",
      g_variant_new("(a{sv}h)", &options, 0), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, 10000, fds, nullptr,
      nullptr, &error);
  g_object_unref(fds);  // closes our copy of the write end, so the reader sees the end
  reader.join();
  g_object_unref(bus);
  if (!reply) {
    const std::string text = std::string("CaptureWorkspace: ") + (error ? error->message : "failed");
    if (error) g_error_free(error);
    throw std::runtime_error(text);
  }
  GVariant* results = g_variant_get_child_value(reply, 0);
  uint32_t width = 0, height = 0, stride = 0, format = 0;
  g_variant_lookup(results, "width", "u", &width);
  g_variant_lookup(results, "height", "u", &height);
  g_variant_lookup(results, "stride", "u", &stride);
  g_variant_lookup(results, "format", "u", &format);
  g_variant_unref(results);
  g_variant_unref(reply);
  // QImage's 32-bit formats (RGB32, ARGB32, ARGB32 premultiplied: 4, 5, 6) hold a native
  // 0xAARRGGBB word per pixel: on little-endian machines B, G, R, A in memory.
  if (format < 4 || format > 6 || stride < width * 4 || raw.size() < size_t(stride) * height) {
    throw std::runtime_error("CaptureWorkspace gave format " + std::to_string(format) + ", " +
                             std::to_string(raw.size()) + " bytes for " + std::to_string(width) + "x" +
                             std::to_string(height));
  }
  Picture picture{int(width), int(height), std::vector<uint8_t>(size_t(width) * height * 3)};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* from = &raw[size_t(y) * stride + x * 4];
      uint8_t* to = &picture.rgb[(size_t(y) * width + x) * 3];
      to[0] = from[2];
      to[1] = from[1];
      to[2] = from[0];
    }
  }
  return picture;
}

}  // namespace stepquill::test
