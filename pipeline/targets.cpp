#include "pipeline/targets.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <map>
#include <system_error>
#include <thread>

#include "pipeline/annotate.h"
#include "pipeline/ocr_cache.h"
#include "pipeline/over_cores.h"
#include "pipeline/redact.h"
#include "pipeline/session/text.h"

namespace stepquill {

namespace fs = std::filesystem;

namespace {

// How far the fill may spread from the point before it counts as the page's ground.
constexpr int FILL_REACH_X = 700, FILL_REACH_Y = 160;
constexpr int FILL_TOLERANCE = 14;  // per channel
constexpr int INK_CONTRAST = 60;    // per channel, from the ground
constexpr int WORD_GAP_PX = 22;     // blank columns that end a label

int channel_distance(const uint8_t* a, const uint8_t* b) {
  return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}

std::optional<ScreenBox> fill_box(const RgbImage& shot, int x, int y) {
  const int left = std::max(0, x - FILL_REACH_X), right = std::min(shot.width, x + FILL_REACH_X + 1);
  const int top = std::max(0, y - FILL_REACH_Y), bottom = std::min(shot.height, y + FILL_REACH_Y + 1);
  const int w = right - left, h = bottom - top;
  std::vector<uint8_t> seen(size_t(w) * size_t(h), 0);
  const uint8_t* seed = shot.at(x, y);
  std::vector<std::pair<int, int>> stack{{x, y}};
  seen[size_t(y - top) * size_t(w) + size_t(x - left)] = 1;
  int min_x = x, max_x = x, min_y = y, max_y = y;
  while (!stack.empty()) {
    const auto [px, py] = stack.back();
    stack.pop_back();
    min_x = std::min(min_x, px), max_x = std::max(max_x, px);
    min_y = std::min(min_y, py), max_y = std::max(max_y, py);
    // Reaching the edge of the search area: the point lies on the ground, not in a control.
    if (px == left || px == right - 1 || py == top || py == bottom - 1) return std::nullopt;
    const int next[4][2] = {{px + 1, py}, {px - 1, py}, {px, py + 1}, {px, py - 1}};
    for (const auto& n : next) {
      uint8_t& mark = seen[size_t(n[1] - top) * size_t(w) + size_t(n[0] - left)];
      if (mark || channel_distance(shot.at(n[0], n[1]), seed) > FILL_TOLERANCE) continue;
      mark = 1;
      stack.push_back({n[0], n[1]});
    }
  }
  return ScreenBox{min_x, min_y, max_x - min_x + 1, max_y - min_y + 1};
}

RgbImage crop(const RgbImage& shot, ScreenBox box) {
  box.left = std::clamp(box.left, 0, shot.width - 1);
  box.top = std::clamp(box.top, 0, shot.height - 1);
  box.width = std::clamp(box.width, 1, shot.width - box.left);
  box.height = std::clamp(box.height, 1, shot.height - box.top);
  RgbImage out(box.width, box.height);
  for (int y = 0; y < box.height; ++y) {
    std::copy_n(shot.at(box.left, box.top + y), size_t(box.width) * 3, out.at(0, y));
  }
  return out;
}

// The commonest colour of the area: its ground.
std::array<uint8_t, 3> ground_of(const RgbImage& shot, const ScreenBox& area) {
  std::map<uint32_t, int> counts;
  for (int y = area.top; y < area.bottom(); y += 2) {
    for (int x = area.left; x < area.right(); x += 2) {
      const uint8_t* p = shot.at(x, y);
      ++counts[uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]];
    }
  }
  uint32_t best = 0xffffff;
  int most = -1;
  for (const auto& [colour, count] : counts) {
    if (count > most) best = colour, most = count;
  }
  return {uint8_t(best >> 16), uint8_t(best >> 8), uint8_t(best)};
}

ScreenBox clipped(const RgbImage& shot, int left, int top, int right, int bottom) {
  left = std::clamp(left, 0, shot.width), right = std::clamp(right, 0, shot.width);
  top = std::clamp(top, 0, shot.height), bottom = std::clamp(bottom, 0, shot.height);
  return {left, top, std::max(0, right - left), std::max(0, bottom - top)};
}

// Ink of an area against its ground, by columns or by rows.
struct InkMap {
  const RgbImage& shot;
  ScreenBox area;
  std::array<uint8_t, 3> ground;
  bool ink(int x, int y) const { return channel_distance(shot.at(x, y), ground.data()) > INK_CONTRAST; }
  int column(int x, int top, int bottom) const {
    int n = 0;
    for (int y = top; y < bottom; ++y) n += ink(x, y);
    return n;
  }
  int row(int y, int left, int right) const {
    int n = 0;
    for (int x = left; x < right; ++x) n += ink(x, y);
    return n;
  }
};

// The run of inked columns that starts nearest `from`, walking by `step` (+1 right, -1 left).
std::optional<std::pair<int, int>> inked_run(const InkMap& map, int from, int step, int top, int bottom, int limit) {
  int first = -1, last = -1, blank = 0;
  for (int x = from, walked = 0; x >= map.area.left && x < map.area.right() && walked < limit; x += step, ++walked) {
    if (map.column(x, top, bottom) > 0) {
      if (first < 0) first = x;
      last = x;
      blank = 0;
    } else if (first >= 0 && ++blank > WORD_GAP_PX) {
      break;
    }
  }
  if (first < 0) return std::nullopt;
  return std::make_pair(std::min(first, last), std::max(first, last) + 1);
}

std::string read_area(const RgbImage& shot, const ScreenBox& box, Ocr& ocr) {
  if (box.width < 3 || box.height < 3) return {};
  return ocr.read_line(crop(shot, ScreenBox{box.left - 3, box.top - 3, box.width + 6, box.height + 6}), 3);
}

std::string label_beside(const RgbImage& shot, const ScreenBox& box, int step, Ocr& ocr) {
  const int top = box.top - 6, bottom = box.bottom() + 6;
  int from = step > 0 ? box.right() : box.left - 1;
  // The control's own border runs the whole height of its inside: step over it.
  {
    const ScreenBox edge = clipped(shot, from - 8, box.top, from + 8, box.bottom());
    if (edge.width == 0 || edge.height == 0) return {};
    const InkMap border{shot, edge, ground_of(shot, clipped(shot, from - 40, top, from + 40, bottom))};
    for (int walked = 0; walked < 6 && from >= 0 && from < shot.width &&
                         border.column(from, box.top, box.bottom()) * 2 >= box.height;
         ++walked) {
      from += step;
    }
  }
  const ScreenBox area = step > 0 ? clipped(shot, from, top, from + 700, bottom) : clipped(shot, from - 700, top, from + 1, bottom);
  if (area.width < 4 || area.height < 4) return {};
  const InkMap map{shot, area, ground_of(shot, area)};
  const auto run = inked_run(map, from, step, area.top, area.bottom(), 700);
  if (!run || std::abs((step > 0 ? run->first : run->second) - from) > 240) return {};
  int row_top = area.bottom(), row_bottom = area.top;
  for (int y = area.top; y < area.bottom(); ++y) {
    if (map.row(y, run->first, run->second) > 0) row_top = std::min(row_top, y), row_bottom = y + 1;
  }
  return read_area(shot, {run->first, row_top, run->second - run->first, row_bottom - row_top}, ocr);
}

std::string label_above(const RgbImage& shot, const ScreenBox& box, Ocr& ocr) {
  const ScreenBox area = clipped(shot, box.left - 6, box.top - 120, box.right(), box.top);
  if (area.width < 4 || area.height < 4) return {};
  const InkMap map{shot, area, ground_of(shot, area)};
  int bottom = -1, top = -1, blank = 0;
  for (int y = area.bottom() - 1; y >= area.top; --y) {
    const int n = map.row(y, area.left, area.right());
    // A rule or a border runs across: it is no text, and it ends a label above it.
    const bool rule = n * 10 > area.width * 8;
    if (n > 0 && !rule) {
      if (bottom < 0) bottom = y + 1;
      top = y;
      blank = 0;
    } else if (bottom >= 0 && (rule || ++blank > 4)) {
      break;
    }
  }
  if (bottom < 0) return {};
  const auto run = inked_run(map, area.left, 1, top, bottom, area.width);
  if (!run) return {};
  return read_area(shot, {run->first, top, run->second - run->first, bottom - top}, ocr);
}

bool container_role(const std::string& role) {
  static const char* const roles[] = {"panel", "filler", "section", "frame", "window", "document web",
                                      "document frame", "scroll pane", "viewport", "layered pane",
                                      "internal frame", "grouping", "form", "landmark", "unknown",
                                      "invalid", "redundant object", "application"};
  return std::any_of(std::begin(roles), std::end(roles), [&](const char* r) { return role == r; });
}

}  // namespace

std::optional<ScreenTarget> control_in_screenshot(const RgbImage& shot, int x, int y, Ocr& ocr) {
  if (x < 0 || y < 0 || x >= shot.width || y >= shot.height) return std::nullopt;
  // A click on a control's text lands on a letter: fill from the control's own colour,
  // the commonest one around the point, at its pixel nearest the point.
  const auto around = ground_of(shot, clipped(shot, x - 12, y - 12, x + 13, y + 13));
  int seed_x = x, seed_y = y;
  if (channel_distance(shot.at(x, y), around.data()) > FILL_TOLERANCE) {
    bool found = false;
    for (int r = 1; r <= 12 && !found; ++r) {
      for (int dy = -r; dy <= r && !found; ++dy) {
        for (int dx = -r; dx <= r && !found; ++dx) {
          if (std::max(std::abs(dx), std::abs(dy)) != r) continue;
          const int px = x + dx, py = y + dy;
          if (px < 0 || py < 0 || px >= shot.width || py >= shot.height) continue;
          if (channel_distance(shot.at(px, py), around.data()) <= FILL_TOLERANCE) seed_x = px, seed_y = py, found = true;
        }
      }
    }
  }
  const std::optional<ScreenBox> box = fill_box(shot, seed_x, seed_y);
  if (!box) return std::nullopt;
  // Inside the rounded corners, whose border pixels lie within the fill's bounds.
  const int inset = std::clamp(box->height / 5, 2, 8);
  const ScreenBox inside{box->left + inset, box->top + inset, box->width - 2 * inset, box->height - 2 * inset};
  std::string name;
  if (inside.width > 2 && inside.height > 2) {
    const uint8_t* seed = shot.at(seed_x, seed_y);
    const InkMap map{shot, inside, {seed[0], seed[1], seed[2]}};
    int ink = 0;
    for (int yy = inside.top; yy < inside.bottom() && ink < 8; ++yy) ink += map.row(yy, inside.left, inside.right());
    if (ink >= 8) name = read_area(shot, inside, ocr);
  }
  const bool inside_named = !name.empty();
  if (name.empty()) name = label_beside(shot, *box, 1, ocr);
  if (name.empty()) name = label_above(shot, *box, ocr);
  if (name.empty()) name = label_beside(shot, *box, -1, ocr);
  if (name.empty()) return std::nullopt;
  return ScreenTarget{name, *box, !inside_named};
}

std::string ScreenTarget::role() const {
  if (!from_label) return {};
  if (box.height >= 16 && box.width >= 3 * box.height) return "field";
  if (box.width <= 32 && box.height <= 32 && box.width * 10 >= box.height * 7 && box.height * 10 >= box.width * 7) {
    return "check box";
  }
  return {};
}

bool usable_target(const Json& target) {
  if (!target.is_object()) return false;
  return !string_member(target, "name").empty() && !container_role(string_member(target, "role"));
}

void prepare_targets(const fs::path& session_dir, std::vector<Step>& steps, const Settings& cfg) {
  if (cfg.describe_targets()) return find_targets_in_screenshots(session_dir, steps);
  for (Step& step : steps) {
    step.target = nullptr;
    step.window_title.clear();
  }
}

namespace {

// Changes whenever the control's reading changes, so older kept ones are made again.
constexpr int CONTROL_READING = 1;

// The control at (x, y), kept beside the screenshot's words: a re-build or a re-render
// reads it back instead of running OCR again.
std::optional<ScreenTarget> kept_control(const fs::path& session_dir, const std::string& shot, const RgbImage& image,
                                         int x, int y) {
  if (const auto kept = kept_reading(session_dir, shot, "control", CONTROL_READING, image)) {
    const Json& found = kept->contains("found") ? (*kept)["found"] : Json();
    if (kept->value("x", -1) == x && kept->value("y", -1) == y) {
      if (found.is_null()) return std::nullopt;
      const auto box = found.find("box");
      if (found.is_object() && found.contains("name") && found["name"].is_string() && box != found.end() &&
          box->is_array() && box->size() == 4 &&
          std::all_of(box->begin(), box->end(), [](const Json& v) { return v.is_number_integer(); })) {
        return ScreenTarget{found["name"].get<std::string>(),
                            {(*box)[0].get<int>(), (*box)[1].get<int>(), (*box)[2].get<int>(), (*box)[3].get<int>()},
                            found.value("from_label", false)};
      }
    }
  }
  std::optional<ScreenTarget> read = control_in_screenshot(image, x, y, thread_ocr());
  Json found;
  if (read) {
    found = Json{{"name", read->name},
                 {"box", Json::array({read->box.left, read->box.top, read->box.width, read->box.height})},
                 {"from_label", read->from_label}};
  }
  keep_reading(session_dir, shot, "control", CONTROL_READING, image, Json{{"x", x}, {"y", y}, {"found", found}});
  return read;
}

bool wants_target(const Step& step) { return !usable_target(step.target) && step.shot && step.x && step.y; }

}  // namespace

void find_target_in_shot(const fs::path& session_dir, Step& step, const RgbImage& shot) {
  if (!wants_target(step)) return;
  try {
    const int64_t left = step.mon.is_object() ? step.mon.value("left", int64_t(0)) : 0;
    const int64_t top = step.mon.is_object() ? step.mon.value("top", int64_t(0)) : 0;
    const auto found = kept_control(session_dir, *step.shot, shot, int(*step.x - left), int(*step.y - top));
    if (!found) return;
    Json target = Json::object();
    target["source"] = "ocr";
    target["role"] = found->role();
    target["name"] = redact_secrets(found->name);
    target["box"] = Json::array({found->box.left + left, found->box.top + top, found->box.width, found->box.height});
    // What the tree said of the program and its window still holds.
    if (step.target.is_object()) {
      for (const char* key : {"app", "window", "document"}) {
        if (step.target.contains(key)) target[key] = step.target[key];
      }
    }
    step.target = std::move(target);
  } catch (const std::exception&) {
    // No OCR engine: the step stays as it was.
  }
}

void find_targets_in_screenshots(const fs::path& session_dir, std::vector<Step>& steps) {
  std::vector<size_t> wanted;
  for (size_t i = 0; i < steps.size(); ++i) {
    if (wants_target(steps[i])) wanted.push_back(i);
  }
  if (wanted.empty()) return;
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  over_cores(wanted.size(), std::min<size_t>(cores, 8), [&](size_t k) {
    Step& step = steps[wanted[k]];
    try {
      if (const std::optional<RgbImage> shot = read_screenshot(session_dir, step)) {
        find_target_in_shot(session_dir, step, *shot);
      }
    } catch (const std::exception&) {
      // A screenshot that cannot be read: the step stays as it was.
    }
  });
}

}  // namespace stepquill
