#include "pipeline/annotate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "pipeline/over_cores.h"
#include "pipeline/secret_blur.h"
#include "pipeline/session/base64.h"
#include "pipeline/session/json_io.h"
#include "pipeline/shot_framing.h"
#include "platform/files.h"
#include "platform/fonts.h"
#include "platform/system.h"

namespace stepquill {

namespace fs = std::filesystem;

namespace {

constexpr Rgba MARKER_RED{230, 30, 45, 255};
constexpr Rgba RING_WHITE{255, 255, 255, 220};
constexpr Rgba WHITE{255, 255, 255, 255};

// Label fonts in the order tried: the Windows names first (they exist where the
// Microsoft core fonts are installed), then the look-alikes Linux desktops ship.
constexpr const char* LABEL_FONT_FILES[] = {"arialbd.ttf", "ariblk.ttf", "segoeuib.ttf", "arial.ttf"};
constexpr const char* LABEL_FONT_FAMILIES[] = {"Liberation Sans", "DejaVu Sans"};

int64_t member_int(const Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_number()) return 0;
  const double value = it->get<double>();
  return value > -1e15 && value < 1e15 ? int64_t(value) : 0;
}

// Pixel sizes fit comfortably in int; clamp before narrowing.
int clamp_int(int64_t value, int64_t lo, int64_t hi) { return int(std::clamp(value, lo, hi)); }

}  // namespace

MarkerGeometry marker_geometry(int image_width, int px, int py) {
  MarkerGeometry g;
  const double w = image_width;
  g.radius = std::max(26, int(w * 0.02));
  g.line_width = std::max(4, int(w * 0.0045));
  g.dot_radius = std::max(4, int(g.radius * 0.16));
  g.badge_radius = int(g.radius * 0.85);
  g.badge_offset = g.radius + int(g.radius * 0.4);
  g.badge_x = std::max(g.badge_radius, px - g.badge_offset);
  g.badge_y = std::max(g.badge_radius, py - g.badge_offset);
  g.badge_outline = std::max(2, g.line_width / 2);
  g.label_size = int(g.badge_radius * 1.15);
  return g;
}

std::unique_ptr<Font> _font(int size) {
  for (const char* file : LABEL_FONT_FILES) {
    if (const fs::path path = platform::font_file_named(file); !path.empty()) {
      if (auto font = load_truetype(path, size)) return font;
    }
  }
  for (const char* family : LABEL_FONT_FAMILIES) {
    if (const fs::path path = platform::font_file_for_family(family, true); !path.empty()) {
      if (auto font = load_truetype(path, size)) return font;
    }
  }
  return builtin_font(size);
}

void draw_marker(RgbImage& image, int px, int py, int n) {
  const MarkerGeometry g = marker_geometry(image.width, px, py);
  const int r = g.radius, lw = g.line_width, d = g.dot_radius, br = g.badge_radius;
  outline_ellipse(image, px - r - lw, py - r - lw, px + r + lw, py + r + lw, lw, RING_WHITE);
  outline_ellipse(image, px - r, py - r, px + r, py + r, lw, MARKER_RED);
  fill_ellipse(image, px - d, py - d, px + d, py + d, MARKER_RED);
  const int bx = g.badge_x, by = g.badge_y;
  fill_ellipse(image, bx - br, by - br, bx + br, by + br, MARKER_RED);
  outline_ellipse(image, bx - br, by - br, bx + br, by + br, g.badge_outline, WHITE);

  // Loading a face costs more than drawing with it; keep one per size and thread.
  thread_local std::map<int, std::unique_ptr<Font>> fonts;
  auto& font = fonts[g.label_size];
  if (!font) font = _font(g.label_size);

  // The label's ink box is centred on the badge.
  const std::string label = std::to_string(n);
  if (const auto ink = font->ink(label)) {
    draw_ink(image, *ink, int(std::lround(bx - ink->width / 2.0)),
             int(std::lround(by - ink->height / 2.0)), WHITE);
  } else if (const auto fallback = builtin_font(g.label_size)->ink(label)) {
    draw_ink(image, *fallback, bx - br / 2, by - br / 2, WHITE);
  }
}

std::optional<RgbImage> read_screenshot(const fs::path& session_dir, const Step& step, ShotProblem* problem) {
  ShotProblem ignored;
  ShotProblem& report = problem ? *problem : ignored;
  report = {};
  if (!step.shot || step.shot->empty()) {
    report.kind = ShotProblem::NoShot;
    return std::nullopt;
  }
  try {
    const auto file = platform::open_contained(session_dir, *step.shot);
    if (!file) {
      report.kind = ShotProblem::Missing;
      return std::nullopt;
    }
    const std::string head = file->read(0, IMAGE_HEADER_BYTES);
    if (std::string why = image_file_problem(head, file->size()); !why.empty()) {
      report = {ShotProblem::Damaged, std::move(why)};
      return std::nullopt;
    }
    std::optional<RgbImage> image =
        decode_image(file->size() <= head.size() ? head : file->read_all());
    if (!image) report = {ShotProblem::Damaged, "it cannot be decoded"};
    return image;
  } catch (const platform::FileRefused& refused) {
    report = {ShotProblem::Refused, refused.what()};
  } catch (const std::runtime_error& error) {
    report = {ShotProblem::Damaged, error.what()};
  }
  return std::nullopt;
}

namespace {

enum class Framing { Shown, WholeScreenshot };

std::optional<AnnotatedPicture> picture_of(const fs::path& session_dir, const Step& step, const Settings& cfg,
                                           int max_threads, const ImageEdit* edit, ShotProblem* problem,
                                           Framing framing, const ShotSeen& seen = {}) {
  std::optional<RgbImage> image = read_screenshot(session_dir, step, problem);
  if (!image) return std::nullopt;
  if (seen) seen(*image);

  int px = clamp_int(step.x.value_or(0) - member_int(step.mon, "left"), 0, image->width - 1);
  int py = clamp_int(step.y.value_or(0) - member_int(step.mon, "top"), 0, image->height - 1);
  // Cuts the picture down to the box; the click moves into the cut picture's pixels.
  const auto move_origin = [&](const PixelBox& box) {
    *image = crop(*image, box);
    px = std::clamp(px - box.left, 0, image->width - 1);
    py = std::clamp(py - box.top, 0, image->height - 1);
  };
  std::optional<PixelBox> control = record_box_in_shot(step, step.control_rect, image->width, image->height);
  if (cfg.hide_host_window()) {
    if (const auto host = host_box(step, image->width, image->height)) cover_with_surroundings(*image, *host);
  }
  if (edit) apply_blur(*image, *edit);
  blur_secrets(*image, session_dir, step, cfg);
  const bool author_crop = edit && edit->crop;
  if (framing == Framing::Shown && cfg.crop_to_window() && !author_crop) {
    if (const auto window = window_box(step, image->width, image->height, px, py)) {
      move_origin(*window);
      if (control) control = PixelBox{control->left - window->left, control->top - window->top,
                                      control->right - window->left, control->bottom - window->top};
    }
  }
  draw_marker(*image, px, py, step.n);
  if (author_crop) {
    const PixelBox box = edit->crop->in_pixels(image->width, image->height);
    move_origin(box);
    control.reset();  // the author framed the picture; the close-up centres on the click
  }

  AnnotatedPicture out;
  const int64_t max_width = std::max<int64_t>(cfg.max_image_width(), 1);
  const int quality = clamp_int(cfg.jpeg_quality(), 1, 100);
  if (framing == Framing::Shown && cfg.zoom_on_click() && zoom_wanted(image->width, max_width)) {
    const PixelBox box = zoom_box(image->width, image->height, px, py, max_width, control);
    const int zoom_w = std::max(1, int(box.width() * ZOOM_FACTOR)), zoom_h = std::max(1, int(box.height() * ZOOM_FACTOR));
    out.zoom_jpeg = encode_jpeg(resize_lanczos(crop(*image, box), zoom_w, zoom_h, max_threads), quality);
  }
  if (image->width > max_width) {
    const int64_t height = std::max<int64_t>(int64_t(image->height) * max_width / image->width, 1);
    *image = resize_lanczos(*image, int(max_width), int(height), max_threads);
  }
  out.jpeg = encode_jpeg(*image, quality);
  return out;
}

}  // namespace

std::optional<AnnotatedPicture> annotated_picture(const fs::path& session_dir, const Step& step,
                                                  const Settings& cfg, int max_threads, const ImageEdit* edit,
                                                  ShotProblem* problem) {
  return picture_of(session_dir, step, cfg, max_threads, edit, problem, Framing::Shown);
}

std::optional<std::string> annotated_jpeg(const fs::path& session_dir, const Step& step,
                                          const Settings& cfg, int max_threads, const ImageEdit* edit,
                                          ShotProblem* problem) {
  auto picture = picture_of(session_dir, step, cfg, max_threads, edit, problem, Framing::WholeScreenshot);
  if (!picture) return std::nullopt;
  return std::move(picture->jpeg);
}

std::string annotated_file_name(int n) {
  char name[32];
  std::snprintf(name, sizeof name, "step_%03d.jpg", n);
  return name;
}

std::string zoom_file_name(int n) {
  char name[40];
  std::snprintf(name, sizeof name, "step_%03d_zoom.jpg", n);
  return name;
}

std::optional<StepPictures> annotate_step_pictures(const fs::path& session_dir, const Step& step,
                                                   const Settings& cfg, const ImageEdit* edit,
                                                   ShotProblem* problem, int max_threads, const ShotSeen& seen) {
  const std::optional<AnnotatedPicture> picture =
      picture_of(session_dir, step, cfg, max_threads, edit, problem, Framing::Shown, seen);
  if (!picture) return std::nullopt;
  try {
    const fs::path folder = platform::make_contained_folder(session_dir, "annotated");
    write_file_atomically(folder / annotated_file_name(step.n), picture->jpeg);
    const fs::path zoom = folder / zoom_file_name(step.n);
    if (picture->zoom_jpeg) {
      write_file_atomically(zoom, *picture->zoom_jpeg);
    } else {
      std::error_code ignored;
      fs::remove(zoom, ignored);
    }
  } catch (const std::exception&) {
    // The copies are a convenience; the guide embeds the returned data either way.
  }
  StepPictures out{base64_encode(picture->jpeg), std::nullopt};
  if (picture->zoom_jpeg) out.zoom_jpeg_b64 = base64_encode(*picture->zoom_jpeg);
  return out;
}

std::optional<std::string> annotate_step(const fs::path& session_dir, const Step& step,
                                         const Settings& cfg, const ImageEdit* edit, ShotProblem* problem) {
  auto pictures = annotate_step_pictures(session_dir, step, cfg, edit, problem);
  if (!pictures) return std::nullopt;
  return std::move(pictures->jpeg_b64);
}

void annotate_steps(const fs::path& session_dir, std::vector<Step>& steps, const Settings& cfg,
                    const Progress& progress, const StepShotSeen& seen) {
  const ImageEdits edits = load_image_edits(session_dir, cfg);
  std::vector<ShotProblem> problems(steps.size());
  const auto mark_up = [&](size_t k, int max_threads) {
    Step& step = steps[k];
    const auto found = edits.find(step.n);
    const ImageEdit* edit = found == edits.end() ? nullptr : &found->second;
    if (edit && edit->hidden) {
      // A hidden picture is not drawn, kept or sent anywhere.
      try {
        const fs::path folder = platform::make_contained_folder(session_dir, "annotated");
        fs::remove(folder / annotated_file_name(step.n));
        fs::remove(folder / zoom_file_name(step.n));
      } catch (const std::exception&) {
      }
      step.image_jpeg_b64.reset();
      step.zoom_jpeg_b64.reset();
      return;
    }
    ShotSeen step_seen;
    if (seen) step_seen = [&](const RgbImage& shot) { seen(step, shot); };
    std::optional<StepPictures> pictures =
        annotate_step_pictures(session_dir, step, cfg, edit, &problems[k], max_threads, step_seen);
    step.image_jpeg_b64 = pictures ? std::optional(std::move(pictures->jpeg_b64)) : std::nullopt;
    step.zoom_jpeg_b64 = pictures ? std::move(pictures->zoom_jpeg_b64) : std::nullopt;
  };
  // One step a thread, each scaling on its own; a single step scales on every thread.
  const size_t threads = std::min<size_t>(steps.size(), size_t(std::max(1, platform::usable_cores())));
  const int scaling_threads = std::max(1, platform::usable_cores() / int(std::max<size_t>(threads, 1)));
  over_cores(steps.size(), threads, [&](size_t k) { mark_up(k, scaling_threads); });

  size_t unusable = 0;
  for (size_t k = 0; k < steps.size(); ++k) {
    const ShotProblem& problem = problems[k];
    if (problem.kind == ShotProblem::Refused) {
      progress("Step " + std::to_string(steps[k].n) + ": screenshot left out, " + problem.why +
               " (only the session folder's own files are read).");
    } else if (problem.kind == ShotProblem::Missing || problem.kind == ShotProblem::Damaged) {
      ++unusable;
    }
  }
  if (unusable > 0) {
    progress(std::to_string(unusable) + (unusable == 1 ? " screenshot" : " screenshots") +
             " missing or damaged; " + (unusable == 1 ? "its step has" : "their steps have") + " no picture.");
  }
}

}  // namespace stepquill
