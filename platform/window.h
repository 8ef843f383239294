// The host's window: frameless, always on top, showing one local page, with a bridge by
// which the page's script calls the host and the host runs script in the page.
//
//   auto window = platform::create_host_window(spec, on_page_call, {on_loaded, on_closed});
//   window->run();   // the main thread's event loop, until the window is destroyed
//
// Rectangles are physical pixels of the virtual desktop.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/screen.h"

namespace stepquill::platform {

class WindowError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct WindowSpec {
  std::string title = "Stepquill";
  std::filesystem::path page;             // a local HTML file
  int64_t width = 400, height = 300;      // CSS pixels at creation
  bool transparent = true;                // a see-through background where the desktop composites
  std::string background = "#0B0E14";     // otherwise
  bool developer_tools = false;
  std::filesystem::path icon;             // PNG; none when empty or missing
  // The host's small window is frameless and on top; a second window (the editor) is an
  // ordinary one: framed, resizable, in the task bar, and closing it ends nothing else.
  bool framed = false;
  bool keep_above = true;
  bool ends_event_loop = true;  // closing this window returns run()
  // The window takes the page's own title once the page sets one (the editor names the
  // guide it has loaded, so the trainer can tell two editors apart).
  bool title_from_page = false;
};

// A page call, as the page posted it in JSON text ({"method": "start", "args": ["Title"]});
// the answer is JSON text. Runs on a bridge thread, never on the window's; raising sends
// the page an error.
using PageCallHandler = std::function<std::string(const std::string& message_json)>;

struct WindowEvents {
  std::function<void()> loaded;  // the page has finished loading (on the window's thread)
  std::function<void()> closed;  // the window is gone (on the window's thread)
  // The desktop asks to close the window (Alt+F4, the task bar): true lets it close, false
  // keeps it open. None lets it close. On the window's thread.
  std::function<bool()> close_requested;
  // The system asks the program to end (on Linux SIGTERM, SIGINT or SIGHUP), on the
  // window's thread; the handler destroys the window when it is done.
  std::function<void()> end_requested;
};

// The page drawn by the host itself, where the system offers no web view to load the page
// file in. It shows the same states and texts and sends the same calls as the page file;
// its pushes take the values the page's `window.ui` functions take, as JSON text. Every
// push may come from any thread and returns at once.
class NativePage {
 public:
  virtual ~NativePage() = default;
  virtual void render(const std::string& snapshot_json) = 0;
  virtual void tick(const std::string& elapsed, int64_t steps, const std::string& warn) = 0;
  virtual void status(const std::string& line) = 0;
  enum class Dictation { Off, Listening, Transcribing };
  virtual void set_dictating(Dictation state) = 0;
  virtual void dictated(const std::string& text) = 0;
  virtual void speech(const std::string& status_json) = 0;
  virtual void ask_close() = 0;
  // The title typed in the page, as it stands.
  virtual std::string title() = 0;
};

class HostWindow {
 public:
  // The window's own page when it draws one instead of loading the page file; its calls
  // arrive through the PageCallHandler as the page file's do.
  virtual NativePage* native_page() { return nullptr; }
  virtual ~HostWindow() = default;
  // The event loop; returns once the window is destroyed. Main thread only.
  virtual void run() = 0;
  // Runs `script` in the page and gives its value as JSON text, or nothing when it failed,
  // gave no value or took longer than `limit`. Raises WindowError on the window's own
  // thread, where waiting would never end.
  virtual std::optional<std::string> eval(const std::string& script, std::chrono::milliseconds limit) = 0;
  // These may be called from any thread; they run on the window's.
  virtual void show() = 0;
  virtual void minimize() = 0;
  virtual void destroy() = 0;
  virtual double dpi() = 0;                     // 96 times the window monitor's scale
  virtual std::optional<Rect> work_area() = 0;  // the primary monitor's, without panels
  // The frame's rectangle: none until the desktop first shows the window, or where it does not tell.
  virtual std::optional<Rect> frame_rect() = 0;
  // The frame's rectangle while the window is on the screen: nothing while it is minimised.
  virtual std::optional<Rect> shown_rect() = 0;
  // False where the window cannot learn its place on the screen (Wayland): clicks on it are
  // then told apart by the backend from the window's own pointer events, not by a rectangle.
  virtual bool knows_own_position() { return true; }
  virtual void move_resize(const Rect& rect) = 0;
};

// A message box with `message` and an OK button, waited for; nothing when there is no desktop.
void show_error_dialog(const std::string& title, const std::string& message);

// Raises WindowError when there is no desktop to show a window on. May be called from any
// thread; the window is made on the window thread. Every window loads only its own page:
// links and new windows are refused.
std::unique_ptr<HostWindow> create_host_window(const WindowSpec& spec, PageCallHandler on_call, WindowEvents events);

}  // namespace stepquill::platform
