// Shapes and text blended onto an RGB image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "pipeline/image/image.h"

namespace stepquill {

struct Rgba {
  uint8_t r, g, b, a;
};

// An ellipse given by its bounding box, corners included. A filled ellipse covers every
// pixel whose centre lies inside; an outline of `width` covers the outermost `width`
// pixels inside the box. Each covered pixel is blended once by the colour's alpha.
void fill_ellipse(RgbImage& image, int x0, int y0, int x1, int y1, Rgba colour);
void outline_ellipse(RgbImage& image, int x0, int y0, int x1, int y1, int width, Rgba colour);

// Coverage of a text's ink: a tight box of 8-bit alpha values.
struct InkMask {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> alpha;
};

// A font at one pixel size: a TrueType face, or the small built-in digit font.
class Font {
 public:
  virtual ~Font() = default;
  // The ink of `text`, or nothing when a glyph cannot be drawn.
  virtual std::optional<InkMask> ink(std::string_view text) const = 0;
};

// Nothing when the file cannot be loaded as a font.
std::unique_ptr<Font> load_truetype(const std::filesystem::path& file, int pixel_size);
// Digits 0-9 drawn from a 5x7 grid, scaled to about the digit height of `pixel_size`.
std::unique_ptr<Font> builtin_font(int pixel_size);

// Blends `colour` through the mask with its top-left corner at (left, top).
void draw_ink(RgbImage& image, const InkMask& mask, int left, int top, Rgba colour);

}  // namespace stepquill
