#include "app/placement.h"

#include <gtest/gtest.h>

namespace stepquill {
namespace {

using platform::Rect;

TEST(Placement, RoundsHalfToEven) {
  const std::pair<double, int64_t> cases[] = {{17.5, 18}, {24.5, 24}, {382.5, 382}, {67.5, 68}, {94.5, 94},
                                              {0.49, 0},  {2.5, 2},   {3.5, 4}};
  for (const auto& [value, rounded] : cases) EXPECT_EQ(round_half_even(value), rounded) << value;
}

TEST(Placement, FirstPlacementAtEachScaling) {
  const Rect work{0, 0, 1920, 1040};
  const struct {
    double dpi;
    int64_t width, right_gap, top_gap, height_300, height_306;
  } cases[] = {
      {96, 400, 14, 54, 300, 306},  {120, 500, 18, 68, 375, 382}, {144, 600, 21, 81, 450, 459},
      {168, 700, 24, 94, 525, 536}, {192, 800, 28, 108, 600, 612},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dpi);
    const Rect r = place_window(300, c.dpi, work, std::nullopt, true);
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.height, c.height_300);
    EXPECT_EQ(1920 - (r.left + r.width), c.right_gap);
    EXPECT_EQ(r.top, c.top_gap);
    EXPECT_EQ(place_window(306, c.dpi, work, std::nullopt, true).height, c.height_306);
  }
  EXPECT_EQ(place_window(50, 96, work, std::nullopt, true).height, 80) << "never below 80 pixels";
  const Rect offset = place_window(300, 96, Rect{1920, 30, 1280, 994}, std::nullopt, true);
  EXPECT_EQ(offset.left, 1920 + 1280 - 400 - 14);
  EXPECT_EQ(offset.top, 30 + 54) << "the work area need not start at the origin";
}

TEST(Placement, LaterFitsKeepTheRightEdgeAndTop) {
  const Rect work{0, 0, 1920, 1040};
  const Rect placed = place_window(300, 96, work, std::nullopt, true);
  const Rect taller = place_window(420, 96, work, placed, false);
  EXPECT_EQ(taller.left + taller.width, placed.left + placed.width);
  EXPECT_EQ(taller.top, placed.top);
  EXPECT_EQ(taller.height, 420);
  const Rect shorter = place_window(200, 96, work, taller, false);
  EXPECT_EQ(shorter.top, placed.top);
  EXPECT_EQ(shorter.height, 200);
  const Rect rescaled = place_window(300, 192, work, placed, false);
  EXPECT_EQ(rescaled.left + rescaled.width, placed.left + placed.width) << "a new DPI moves the left edge only";
  EXPECT_EQ(rescaled.width, 800);
  EXPECT_EQ(place_window(300, 96, work, std::nullopt, false).left, 0) << "no rectangle: the top left corner";
}

}  // namespace
}  // namespace stepquill
