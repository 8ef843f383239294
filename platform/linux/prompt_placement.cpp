#include "platform/linux/prompt_placement.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include "platform/linux/x11_errors.h"

namespace stepquill::platform {

namespace {

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
};

// The windows the window manager manages; empty without an EWMH window manager, which
// also places nothing of its own.
std::vector<Window> managed_windows(Display* display) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom list = XInternAtom(display, "_NET_CLIENT_LIST", False);
  if (XGetWindowProperty(display, DefaultRootWindow(display), list, 0, 4096, False, XA_WINDOW, &type, &format,
                         &count, &after, &data) != Success || !data)
    return {};
  std::vector<Window> windows;
  if (format == 32) windows.assign(reinterpret_cast<Window*>(data), reinterpret_cast<Window*>(data) + count);
  XFree(data);
  return windows;
}

bool is_prompter(Display* display, Window window) {
  XClassHint hint{};
  if (!XGetClassHint(display, window, &hint)) return false;
  const bool prompter = hint.res_name && std::strcmp(hint.res_name, "gcr-prompter") == 0;
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return prompter;
}

// Where a shown window lies on the root, without its frame.
std::optional<Box> shown_box(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return std::nullopt;
  int x = 0, y = 0;
  Window child = None;
  if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child)) return std::nullopt;
  return Box{x, y, attributes.width, attributes.height};
}

// The frame the window manager draws around a window: left, right, top, bottom.
std::array<long, 4> frame_extents(Display* display, Window window) {
  std::array<long, 4> extents{0, 0, 0, 0};
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom property = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
  if (XGetWindowProperty(display, window, property, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success && data) {
    if (format == 32 && count == 4) std::copy_n(reinterpret_cast<long*>(data), 4, extents.begin());
    XFree(data);
  }
  return extents;
}

// The monitor that holds the point; the whole screen when none does.
Box monitor_at(Display* display, int x, int y) {
  const Window root = DefaultRootWindow(display);
  Box found{0, 0, DisplayWidth(display, DefaultScreen(display)), DisplayHeight(display, DefaultScreen(display))};
  int count = 0;
  if (XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count)) {
    for (int i = 0; i < count; ++i) {
      const XRRMonitorInfo& m = monitors[i];
      if (x >= m.x && x < m.x + m.width && y >= m.y && y < m.y + m.height) found = {m.x, m.y, m.width, m.height};
    }
    XRRFreeMonitors(monitors);
  }
  return found;
}

// Makes the dialog transient for the parent and moves it, frame and all, over the parent's
// middle and wholly inside the parent's monitor (nearest its top left when it cannot fit).
void place(Display* display, Window dialog, const Box& shown, Window parent, const Box& over) {
  XSetTransientForHint(display, dialog, parent);
  const auto [left, right, top, bottom] = frame_extents(display, dialog);
  const Box monitor = monitor_at(display, over.x + over.width / 2, over.y + over.height / 2);
  const int x = std::max(std::min(over.x + (over.width - shown.width) / 2,
                                  monitor.x + monitor.width - shown.width - int(right)),
                         monitor.x + int(left));
  const int y = std::max(std::min(over.y + (over.height - shown.height) / 2,
                                  monitor.y + monitor.height - shown.height - int(bottom)),
                         monitor.y + int(top));
  // A move asked of a framed window places its frame's corner (north-west gravity).
  XMoveWindow(display, dialog, x - int(left), y - int(top));
  XFlush(display);
}

}  // namespace

PromptPlacement::PromptPlacement(unsigned long parent) {
  if (parent != 0) watcher_ = std::thread([this, parent] { watch(parent); });
}

PromptPlacement::~PromptPlacement() {
  stopping_ = true;
  if (watcher_.joinable()) watcher_.join();
}

void PromptPlacement::watch(unsigned long parent) {
  install_x11_error_handler();  // a window that goes while we look is no failure
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  std::set<Window> placed;
  while (!stopping_) {
    for (const Window window : managed_windows(display)) {
      if (placed.count(window) || !is_prompter(display, window)) continue;
      const std::optional<Box> shown = shown_box(display, window);
      const std::optional<Box> over = shown_box(display, parent);
      if (!shown || !over) continue;
      place(display, window, *shown, parent, *over);
      placed.insert(window);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  XCloseDisplay(display);
}

}  // namespace stepquill::platform
