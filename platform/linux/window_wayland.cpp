#include "platform/linux/window_wayland.h"

#include <gdk/gdkwayland.h>
#include <gtk-layer-shell.h>

#include "platform/linux/own_window_pointer.h"

namespace stepquill::platform {

namespace {

// Only the toplevel's own crossings are judged: it hears them, as virtual ones, also when
// the pointer goes straight into or out of the view, and a leave towards the view
// (inferior) keeps the pointer inside. The view's leave to its parent would look the same
// as one to the desktop.
gboolean on_crossing(GtkWidget*, GdkEventCrossing* event, gpointer) {
  if (event->type == GDK_ENTER_NOTIFY) {
    set_pointer_in_own_window(true);
  } else if (event->detail != GDK_NOTIFY_INFERIOR) {
    set_pointer_in_own_window(false);
  }
  return FALSE;  // the page sees its crossings as before
}

void on_gone(GtkWidget*, gpointer) { set_pointer_in_own_window(false); }

}  // namespace

bool gtk_on_wayland() {
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_WAYLAND_DISPLAY(display);
}

bool place_by_layer_shell(GtkWindow* window) {
  if (!gtk_on_wayland() || !gtk_layer_is_supported()) return false;
  gtk_layer_init_for_window(window);
  gtk_layer_set_namespace(window, "stepquill");
  gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_TOP);
  gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND);
  return true;
}

void anchor_top_right(GtkWindow* window, int right_margin, int top_margin) {
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_TOP, TRUE);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_RIGHT, TRUE);
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_TOP, top_margin);
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_RIGHT, right_margin);
}

void size_layer_window(GtkWindow* window, int width, int height) {
  gtk_widget_set_size_request(GTK_WIDGET(window), width, height);
  gtk_window_resize(window, width, height);
}

void track_own_pointer(GtkWidget* window) {
  gtk_widget_add_events(window, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
  g_signal_connect(window, "enter-notify-event", G_CALLBACK(on_crossing), nullptr);
  g_signal_connect(window, "leave-notify-event", G_CALLBACK(on_crossing), nullptr);
  g_signal_connect(window, "unmap", G_CALLBACK(on_gone), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(on_gone), nullptr);
}

}  // namespace stepquill::platform
