// Screenshots and pointer positions on Wayland, through the desktop's ScreenCast portal:
// one portal session for the whole run of the program, whose streams keep every
// monitor's latest frame in memory, so a click's screenshot is a copy, not a request.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/linux/cursor_timeline.h"
#include "platform/linux/pipewire_streams.h"
#include "platform/linux/portal_screencast.h"
#include "platform/screen.h"

namespace stepquill::platform {

class PortalCapture {
 public:
  // Starts the portal session and reads its streams; raises ScreenError.
  PortalCapture(const PortalOptions& options, std::shared_ptr<CursorHistory> cursors);

  // Entry 0 is the bounding box of the monitors, then one entry per stream.
  std::vector<Rect> monitors() const;
  // The latest frames' pixels of `rect`, waiting for the streams' first frames if need be.
  std::vector<uint8_t> grab(const Rect& rect);
  // Why the desktop's sharing ended (its session closed, its streams gone); none while it runs.
  std::optional<std::string> lost() const;
  const PortalScreenCast& portal() const { return portal_; }
  const PipeWireStreams& streams() const { return streams_; }

 private:
  PortalScreenCast portal_;
  PipeWireStreams streams_;
};

// Where the restore token is kept: the user's settings folder.
std::filesystem::path portal_token_file();

// The run's one capture, started at the first call; a start that failed is not tried
// again (a second dialog per click would be worse than none), and its error is raised again.
// A capture whose sharing ended counts as failed, with that reason.
std::shared_ptr<PortalCapture> shared_portal_capture();
// Lets the next shared_portal_capture() try again after a failure or an ended sharing: the
// user's new start of a recording, never a click.
void forget_portal_failure();
// Why the run's capture stopped; none while it works or before it starts.
std::optional<std::string> portal_capture_lost();
// Whether the run's capture has started (so screen video comes from its frames).
bool portal_capture_started();
// The pointer positions of the run's capture; empty until it starts, and for good where the
// desktop only draws the pointer into the frames.
std::shared_ptr<CursorTimeline> portal_cursor_timeline();
// A grabber over the run's capture; raises ScreenError when it cannot start.
std::unique_ptr<ScreenGrabber> open_portal_screen_grabber();

}  // namespace stepquill::platform
