#include "tests/wayland/mutter_remote.h"

#include <gio/gio.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace stepquill::test {

namespace {

constexpr int BTN_LEFT = 0x110;

GVariant* call(GDBusConnection* bus, const char* name, const std::string& path, const char* interface,
               const char* method, GVariant* args, const char* reply_type) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, name, path.c_str(), interface, method, args,
                                                reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (!reply) {
    const std::string text = std::string(method) + ": " + (error ? error->message : "failed");
    if (error) g_error_free(error);
    throw std::runtime_error(text);
  }
  return reply;
}

}  // namespace

struct MutterRemote::Bus {
  GMainContext* context = g_main_context_new();
  GDBusConnection* connection = nullptr;
  std::string remote, cast, stream;
  ~Bus() {
    if (connection) {
      if (!remote.empty()) {
        g_dbus_connection_call_sync(connection, "org.gnome.Mutter.RemoteDesktop", remote.c_str(),
                                    "org.gnome.Mutter.RemoteDesktop.Session", "Stop", nullptr, nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      }
      g_object_unref(connection);
    }
    g_main_context_unref(context);
  }
};

MutterRemote::MutterRemote() : bus_(std::make_unique<Bus>()) {
  g_main_context_push_thread_default(bus_->context);
  struct Pop {
    GMainContext* c;
    ~Pop() { g_main_context_pop_thread_default(c); }
  } pop{bus_->context};
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) throw std::runtime_error("no session bus");
  bus_->connection = g_dbus_connection_new_for_address_sync(
      address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!bus_->connection) throw std::runtime_error("the session bus cannot be reached");
  GDBusConnection* c = bus_->connection;

  const char* path = nullptr;
  GVariant* reply = call(c, "org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                         "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr, "(o)");
  g_variant_get(reply, "(&o)", &path);
  bus_->remote = path;
  g_variant_unref(reply);
  reply = call(c, "org.gnome.Mutter.RemoteDesktop", bus_->remote, "org.freedesktop.DBus.Properties", "Get",
               g_variant_new("(ss)", "org.gnome.Mutter.RemoteDesktop.Session", "SessionId"), "(v)");
  GVariant* id = nullptr;
  g_variant_get(reply, "(v)", &id);
  const std::string session_id = g_variant_get_string(id, nullptr);
  g_variant_unref(id);
  g_variant_unref(reply);

  // Absolute pointer positions need a stream of the monitor they refer to.
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&properties, "{sv}", "remote-desktop-session-id", g_variant_new_string(session_id.c_str()));
  reply = call(c, "org.gnome.Mutter.ScreenCast", "/org/gnome/Mutter/ScreenCast", "org.gnome.Mutter.ScreenCast",
               "CreateSession", g_variant_new("(a{sv})", &properties), "(o)");
  g_variant_get(reply, "(&o)", &path);
  bus_->cast = path;
  g_variant_unref(reply);
  // The pointer beside the frames (mutter's cursor mode 2), so a test sees where mutter
  // has put it, as the portal's streams report it.
  GVariantBuilder record;
  g_variant_builder_init(&record, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&record, "{sv}", "cursor-mode", g_variant_new_uint32(2));
  reply = call(c, "org.gnome.Mutter.ScreenCast", bus_->cast, "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor",
               g_variant_new("(sa{sv})", "", &record), "(o)");
  g_variant_get(reply, "(&o)", &path);
  bus_->stream = path;
  g_variant_unref(reply);

  const guint subscription = g_dbus_connection_signal_subscribe(
      c, nullptr, "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded", bus_->stream.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, gpointer data) {
        g_variant_get(parameters, "(u)", static_cast<uint32_t*>(data));
      },
      &node_, nullptr);
  g_variant_unref(call(c, "org.gnome.Mutter.RemoteDesktop", bus_->remote, "org.gnome.Mutter.RemoteDesktop.Session",
                       "Start", nullptr, nullptr));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (node_ == 0 && std::chrono::steady_clock::now() < deadline) {
    while (g_main_context_iteration(bus_->context, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  g_dbus_connection_signal_unsubscribe(c, subscription);
  if (node_ == 0) throw std::runtime_error("mutter streamed no monitor");
}

MutterRemote::~MutterRemote() = default;

void MutterRemote::move_to(double x, double y) {
  g_variant_unref(call(bus_->connection, "org.gnome.Mutter.RemoteDesktop", bus_->remote,
                       "org.gnome.Mutter.RemoteDesktop.Session", "NotifyPointerMotionAbsolute",
                       g_variant_new("(sdd)", bus_->stream.c_str(), x, y), nullptr));
}

void MutterRemote::click(double x, double y) {
  move_to(x, y);
  for (const bool down : {true, false}) {
    g_variant_unref(call(bus_->connection, "org.gnome.Mutter.RemoteDesktop", bus_->remote,
                         "org.gnome.Mutter.RemoteDesktop.Session", "NotifyPointerButton",
                         g_variant_new("(ib)", BTN_LEFT, gboolean(down)), nullptr));
  }
}

}  // namespace stepquill::test
