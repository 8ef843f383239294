// Where the host window goes: 400 CSS pixels wide, as tall as its page, first at the top
// right of the work area, then kept by its right edge and top as its height changes.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/screen.h"

namespace stepquill {

inline constexpr int64_t WIN_W = 400;    // CSS pixels
inline constexpr int64_t MARGIN = 14;    // from the work area's right edge, first placement
inline constexpr int64_t TOP = 54;       // from the work area's top, first placement
inline constexpr int64_t MIN_HEIGHT_PX = 80;

// Nearest whole number, the even one of two equally near (17.5 -> 18, 24.5 -> 24).
int64_t round_half_even(double value);

// The window's rectangle in screen pixels for a page `css_height` tall at `dpi`: at the
// work area's top right when `current` is none (the first placement), else keeping the
// current right edge and top.
platform::Rect place_window(int64_t css_height, double dpi, const platform::Rect& work_area,
                            const std::optional<platform::Rect>& current, bool first);

}  // namespace stepquill
