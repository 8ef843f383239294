// What the host window does differently on Wayland, where a window can neither place
// itself nor learn where it is: placement through the layer shell where the compositor has
// one (KDE, wlroots; GNOME has none and places the window itself), and clicks on it told
// apart by its own pointer crossings.
#pragma once

#include <gtk/gtk.h>

namespace stepquill::platform {

bool gtk_on_wayland();

// Makes `window` a layer-shell surface above ordinary windows, taking the keyboard when
// clicked; call before it is realized. False where the compositor has no layer shell.
bool place_by_layer_shell(GtkWindow* window);

// Pins a layer-shell window to the top right of its monitor's free area, at these margins
// in logical pixels.
void anchor_top_right(GtkWindow* window, int right_margin, int top_margin);

// Gives a layer-shell window its size in logical pixels, as its size request: without one
// gtk-layer-shell (0.8) leaves a WebKit view unsized and the window never draws.
void size_layer_window(GtkWindow* window, int width, int height);

// Keeps pointer_in_own_window() true while the pointer is over `window` or what it holds.
void track_own_pointer(GtkWidget* window);

}  // namespace stepquill::platform
