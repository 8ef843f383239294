// Marks each click on its screenshot with a numbered red marker, scales the result to a
// width fit for a page and a language model, keeps a JPEG copy in annotated/ and returns
// it as Base64.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pipeline/image/draw.h"
#include "pipeline/image_edits.h"
#include "pipeline/session/settings.h"
#include "pipeline/image/image.h"
#include "pipeline/session/progress.h"
#include "pipeline/steps.h"

namespace stepquill {

// The marker's sizes for a screenshot W pixels wide and a click at (px, py) in image
// pixels, already clamped into the image.
struct MarkerGeometry {
  int radius = 0;        // r
  int line_width = 0;    // lw
  int dot_radius = 0;
  int badge_radius = 0;  // br
  int badge_offset = 0;
  int badge_x = 0, badge_y = 0;
  int badge_outline = 0;
  int label_size = 0;    // pixels
};
MarkerGeometry marker_geometry(int image_width, int px, int py);

// The label font at `size` pixels: the first of the usual bold sans fonts that loads,
// else the built-in digits.
std::unique_ptr<Font> _font(int size);

// Draws the marker for step `n` at (px, py) onto the full-size image.
void draw_marker(RgbImage& image, int px, int py, int n);

// Why a step's screenshot was left out.
struct ShotProblem {
  enum Kind { None, NoShot, Missing, Refused, Damaged } kind = None;
  std::string why;  // for Refused and Damaged, in words for the trainer
};

// The step's screenshot, decoded; nothing when it has none or it cannot be used. Only a
// regular file inside the session folder is read, never through a link, and only after
// its header has shown a picture of sensible size whose file is not far larger than such
// a picture takes.
std::optional<RgbImage> read_screenshot(const std::filesystem::path& session_dir, const Step& step,
                                        ShotProblem* problem = nullptr);

// A step's marked picture and, when it is shown shrunk below ZOOM_BELOW_SCALE, the close-up
// of its click, both as JPEG.
struct AnnotatedPicture {
  std::string jpeg;
  std::optional<std::string> zoom_jpeg;
};

// The annotated picture for one step, or nothing when it has no usable screenshot; scaling
// uses up to `max_threads` threads. The host window is covered and the author's blur boxes
// go on before the marker; then the picture is cut to the clicked window (when the author
// set no crop of their own), marked, cut to the author's crop and scaled. Each of the three
// framing steps has its setting.
std::optional<AnnotatedPicture> annotated_picture(const std::filesystem::path& session_dir, const Step& step,
                                                  const Settings& cfg, int max_threads = 4,
                                                  const ImageEdit* edit = nullptr, ShotProblem* problem = nullptr);

// The marked picture of the whole screenshot, without the window crop or the close-up: the
// one the author draws blur boxes and crops on, whose fractions are of the whole screenshot.
std::optional<std::string> annotated_jpeg(const std::filesystem::path& session_dir, const Step& step,
                                          const Settings& cfg, int max_threads = 4,
                                          const ImageEdit* edit = nullptr, ShotProblem* problem = nullptr);

// annotated_picture, kept as annotated/step_NNN.jpg and step_NNN_zoom.jpg (failures to keep
// them are ignored; a close-up left from an earlier build is removed), as Base64.
struct StepPictures {
  std::string jpeg_b64;
  std::optional<std::string> zoom_jpeg_b64;
};
// `seen`, when given, is shown the screenshot as decoded, before anything is drawn on it.
using ShotSeen = std::function<void(const RgbImage& shot)>;
std::optional<StepPictures> annotate_step_pictures(const std::filesystem::path& session_dir, const Step& step,
                                                   const Settings& cfg, const ImageEdit* edit = nullptr,
                                                   ShotProblem* problem = nullptr, int max_threads = 4,
                                                   const ShotSeen& seen = {});
// The same, the marked picture's Base64 alone.
std::optional<std::string> annotate_step(const std::filesystem::path& session_dir, const Step& step,
                                         const Settings& cfg, const ImageEdit* edit = nullptr,
                                         ShotProblem* problem = nullptr);

// Every step's picture with the session's image edits, into its image_jpeg_b64 and its
// close-up into zoom_jpeg_b64: blurred and cropped as the author asked, and none for a
// hidden one (raises EditsError for a damaged edits file). A screenshot refused for where it lies gets a progress message naming its
// step; those that are missing or cannot be decoded are counted in one message. The steps
// are marked up over the cores; `seen`, when given, is called on the step's thread with each
// step and its screenshot as decoded, so other readings of it need not decode it again.
using StepShotSeen = std::function<void(Step& step, const RgbImage& shot)>;
void annotate_steps(const std::filesystem::path& session_dir, std::vector<Step>& steps, const Settings& cfg,
                    const Progress& progress, const StepShotSeen& seen = {});

// "step_007.jpg" for step 7, "step_007_zoom.jpg" for its close-up.
std::string annotated_file_name(int n);
std::string zoom_file_name(int n);

}  // namespace stepquill
