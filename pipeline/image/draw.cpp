#include "pipeline/image/draw.h"

#include <algorithm>

namespace stepquill {

namespace {

void blend(uint8_t* pixel, Rgba colour, unsigned alpha) {
  const unsigned keep = 255 - alpha;
  pixel[0] = uint8_t((colour.r * alpha + pixel[0] * keep + 127) / 255);
  pixel[1] = uint8_t((colour.g * alpha + pixel[1] * keep + 127) / 255);
  pixel[2] = uint8_t((colour.b * alpha + pixel[2] * keep + 127) / 255);
}

// Whether the centre of pixel (x, y) lies inside the ellipse with centre (cx, cy) and
// semi-axes (a, b); none when an axis is not positive.
bool inside(double x, double y, double cx, double cy, double a, double b) {
  if (a <= 0 || b <= 0) return false;
  const double dx = (x + 0.5 - cx) / a, dy = (y + 0.5 - cy) / b;
  return dx * dx + dy * dy <= 1.0;
}

void paint_ellipse(RgbImage& image, int x0, int y0, int x1, int y1, int width, Rgba colour) {
  if (x1 < x0 || y1 < y0) return;
  const double cx = (x0 + x1 + 1) / 2.0, cy = (y0 + y1 + 1) / 2.0;
  const double a = (x1 - x0 + 1) / 2.0, b = (y1 - y0 + 1) / 2.0;
  const int top = std::max(y0, 0), bottom = std::min(y1, image.height - 1);
  const int left = std::max(x0, 0), right = std::min(x1, image.width - 1);
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) {
      if (!inside(x, y, cx, cy, a, b)) continue;
      if (width > 0 && inside(x, y, cx, cy, a - width, b - width)) continue;
      blend(image.at(x, y), colour, colour.a);
    }
  }
}

// 5x7 digits, one byte a row, the top bit of the low five the leftmost pixel.
constexpr uint8_t DIGITS[10][7] = {
    {0x0e, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0e}, {0x04, 0x0c, 0x04, 0x04, 0x04, 0x04, 0x0e},
    {0x0e, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1f}, {0x1f, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0e},
    {0x02, 0x06, 0x0a, 0x12, 0x1f, 0x02, 0x02}, {0x1f, 0x10, 0x1e, 0x01, 0x01, 0x11, 0x0e},
    {0x06, 0x08, 0x10, 0x1e, 0x11, 0x11, 0x0e}, {0x1f, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0e, 0x11, 0x11, 0x0e, 0x11, 0x11, 0x0e}, {0x0e, 0x11, 0x11, 0x0f, 0x01, 0x02, 0x0c},
};

class BuiltinFont final : public Font {
 public:
  explicit BuiltinFont(int pixel_size) : scale_(std::max(1, (pixel_size * 72 / 100 + 3) / 7)) {}

  std::optional<InkMask> ink(std::string_view text) const override {
    if (text.empty()) return std::nullopt;
    for (char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    const int cell = 6 * scale_;  // five columns and a one-column gap
    InkMask mask;
    mask.width = int(text.size()) * cell - scale_;
    mask.height = 7 * scale_;
    mask.alpha.assign(size_t(mask.width) * size_t(mask.height), 0);
    for (size_t i = 0; i < text.size(); ++i) {
      const auto& glyph = DIGITS[text[i] - '0'];
      for (int y = 0; y < mask.height; ++y) {
        for (int x = 0; x < 5 * scale_; ++x) {
          if (glyph[y / scale_] & (0x10 >> (x / scale_))) {
            mask.alpha[size_t(y) * size_t(mask.width) + size_t(int(i) * cell + x)] = 255;
          }
        }
      }
    }
    return mask;
  }

 private:
  int scale_;
};

}  // namespace

void fill_ellipse(RgbImage& image, int x0, int y0, int x1, int y1, Rgba colour) {
  paint_ellipse(image, x0, y0, x1, y1, 0, colour);
}

void outline_ellipse(RgbImage& image, int x0, int y0, int x1, int y1, int width, Rgba colour) {
  paint_ellipse(image, x0, y0, x1, y1, std::max(width, 1), colour);
}

std::unique_ptr<Font> builtin_font(int pixel_size) { return std::make_unique<BuiltinFont>(pixel_size); }

void draw_ink(RgbImage& image, const InkMask& mask, int left, int top, Rgba colour) {
  for (int y = 0; y < mask.height; ++y) {
    const int iy = top + y;
    if (iy < 0 || iy >= image.height) continue;
    for (int x = 0; x < mask.width; ++x) {
      const int ix = left + x;
      if (ix < 0 || ix >= image.width) continue;
      const unsigned coverage = mask.alpha[size_t(y) * size_t(mask.width) + size_t(x)];
      if (coverage) blend(image.at(ix, iy), colour, coverage * colour.a / 255);
    }
  }
}

}  // namespace stepquill
