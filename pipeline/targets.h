// Naming the control under each click. The recording may already hold the answer of the
// accessibility tree (the click record's "target"); where it gave no usable name, the
// screenshot is read at build time: the colour under the click point is flood-filled to
// find the control's box, its inside is read as one line, and an empty control (a field,
// a check box) takes the nearest label to its right, above it, then to its left.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/image/image.h"
#include "pipeline/ocr.h"
#include "pipeline/session/json_io.h"
#include "pipeline/session/settings.h"
#include "pipeline/steps.h"

namespace stepquill {

struct ScreenBox {
  int left = 0, top = 0, width = 0, height = 0;
  int right() const { return left + width; }
  int bottom() const { return top + height; }
};

struct ScreenTarget {
  std::string name;
  ScreenBox box;             // the control's box in the screenshot
  bool from_label = false;  // the control was empty and took a label's text
  // "field" for an empty wide box, "check box" for an empty small square, else empty.
  std::string role() const;
};

// The control at (x, y) of the screenshot, or nothing when neither it nor a label near
// it holds readable text.
std::optional<ScreenTarget> control_in_screenshot(const RgbImage& shot, int x, int y, Ocr& ocr);

// A target whose name can stand in a guide: present, not empty, and not a container.
bool usable_target(const Json& target);

// With describe_targets on, find_targets_in_screenshots; off, every step forgets what the
// recording said of its control, so the guide and the request read as they did before.
void prepare_targets(const std::filesystem::path& session_dir, std::vector<Step>& steps, const Settings& cfg);

// Fills the step's target from its screenshot, decoded, when it has no usable one. The
// control's reading is kept in the session folder (ocr/NNNN.control.json) for these pixels
// and this click point, so a re-build or a re-render does not read it again.
void find_target_in_shot(const std::filesystem::path& session_dir, Step& step, const RgbImage& shot);

// Fills the target of every step without a usable one from its screenshot, the steps
// spread over the cores. A step whose screenshot cannot be read keeps what it had.
void find_targets_in_screenshots(const std::filesystem::path& session_dir, std::vector<Step>& steps);

}  // namespace stepquill
