#include "app/placement.h"

#include <algorithm>
#include <cmath>

namespace stepquill {

int64_t round_half_even(double value) { return int64_t(std::nearbyint(value)); }  // the default rounding mode

platform::Rect place_window(int64_t css_height, double dpi, const platform::Rect& work_area,
                            const std::optional<platform::Rect>& current, bool first) {
  const double scale = dpi / 96.0;
  const int64_t w = round_half_even(double(WIN_W) * scale);
  const int64_t h = std::max(MIN_HEIGHT_PX, round_half_even(double(css_height) * scale));
  if (first) {
    const int64_t right = work_area.left + work_area.width;
    return {right - w - round_half_even(double(MARGIN) * scale), work_area.top + round_half_even(double(TOP) * scale),
            w, h};
  }
  // Without the window's rectangle it goes to the top left corner with its new size.
  if (!current) return {0, 0, w, h};
  return {current->left + current->width - w, current->top, w, h};
}

}  // namespace stepquill
