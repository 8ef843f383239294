#include "pipeline/text_blocks.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>

#include "pipeline/ocr_cache.h"

namespace stepquill {

namespace {

// A step in grey between neighbours that counts as an edge: the faintest small print on a
// screen steps by far more, a gradient or a panel's shading by less.
constexpr int EDGE_STEP = 24;
// Blank rows and columns that part two blocks. Tesseract reads a paragraph, a form or a
// menu better whole than line by line (cut finer, it dropped a button's label beside a
// dark button), and a space between words is far narrower.
constexpr int ROW_GAP_PX = 24;
constexpr int COLUMN_GAP_PX = 48;
// Smaller than any text's height or width: a frame line, a divider, a caret.
constexpr int MIN_TEXT_HEIGHT_PX = 6, MIN_TEXT_WIDTH_PX = 4;
// Ground kept around a block, so the letters at its border stay whole.
constexpr int BLOCK_PAD_PX = 4;
// Readings of blocks kept in this process; forgotten all at once when full.
constexpr size_t KEPT_BLOCKS = 8192;

struct EdgeMap {
  int width = 0, height = 0;
  std::vector<uint8_t> edge;
  bool at(int x, int y) const { return edge[size_t(y) * size_t(width) + size_t(x)] != 0; }
};

EdgeMap edge_map(const RgbImage& image) {
  EdgeMap map{image.width, image.height, std::vector<uint8_t>(size_t(image.width) * size_t(image.height), 0)};
  std::vector<int> grey(map.edge.size());
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* p = image.at(x, y);
      grey[size_t(y) * size_t(image.width) + size_t(x)] = (p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000;
    }
  }
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const size_t i = size_t(y) * size_t(image.width) + size_t(x);
      const int right = x + 1 < image.width ? std::abs(grey[i] - grey[i + 1]) : 0;
      const int below = y + 1 < image.height ? std::abs(grey[i] - grey[i + size_t(image.width)]) : 0;
      map.edge[i] = std::max(right, below) > EDGE_STEP;
    }
  }
  return map;
}

// Cuts the box along its blank rows, else its blank columns, and again in each part, until
// a part holds no gap wide enough; keeps the parts big enough to hold text.
void cut(const EdgeMap& map, PixelBox box, std::vector<PixelBox>& out) {
  std::vector<int> rows(size_t(box.height()), 0), columns(size_t(box.width()), 0);
  for (int y = box.top; y < box.bottom; ++y) {
    for (int x = box.left; x < box.right; ++x) {
      if (map.at(x, y)) ++rows[size_t(y - box.top)], ++columns[size_t(x - box.left)];
    }
  }
  // The runs of non-blank entries, split where `gap` or more blank entries stand between.
  const auto runs = [](const std::vector<int>& counts, int gap) {
    std::vector<std::pair<int, int>> found;
    int blank = 0;
    for (int i = 0; i < int(counts.size()); ++i) {
      if (counts[size_t(i)] == 0) {
        ++blank;
        continue;
      }
      if (found.empty() || blank >= gap) {
        found.push_back({i, i + 1});
      } else {
        found.back().second = i + 1;
      }
      blank = 0;
    }
    return found;
  };
  const auto bands = runs(rows, ROW_GAP_PX);
  if (bands.empty()) return;
  if (bands.size() > 1) {
    for (const auto& [top, bottom] : bands) cut(map, {box.left, box.top + top, box.right, box.top + bottom}, out);
    return;
  }
  const auto slices = runs(columns, COLUMN_GAP_PX);
  const PixelBox trimmed{box.left + slices.front().first, box.top + bands.front().first,
                         box.left + slices.back().second, box.top + bands.front().second};
  if (slices.size() > 1) {
    for (const auto& [left, right] : slices) cut(map, {box.left + left, trimmed.top, box.left + right, trimmed.bottom}, out);
    return;
  }
  if (trimmed.height() >= MIN_TEXT_HEIGHT_PX && trimmed.width() >= MIN_TEXT_WIDTH_PX) out.push_back(trimmed);
}

struct BlockMemo {
  std::mutex lock;
  std::unordered_map<std::string, std::vector<OcrWord>> words;
};
BlockMemo& block_memo() {
  static BlockMemo* memo = new BlockMemo;  // never destroyed: reader threads may end after exit begins
  return *memo;
}

}  // namespace

std::vector<PixelBox> text_blocks(const RgbImage& image) {
  std::vector<PixelBox> blocks;
  if (image.width < 1 || image.height < 1) return blocks;
  cut(edge_map(image), {0, 0, image.width, image.height}, blocks);
  for (PixelBox& b : blocks) {
    b = {std::max(0, b.left - BLOCK_PAD_PX), std::max(0, b.top - BLOCK_PAD_PX),
         std::min(image.width, b.right + BLOCK_PAD_PX), std::min(image.height, b.bottom + BLOCK_PAD_PX)};
  }
  return blocks;
}

std::vector<OcrWord> read_by_blocks(const RgbImage& image, Ocr& ocr, int scale) {
  std::vector<OcrWord> words;
  BlockMemo& memo = block_memo();
  const std::vector<PixelBox> blocks = text_blocks(image);
  if (blocks.empty()) return words;
  const RgbImage page = page_for_reading(image);
  for (const PixelBox& block : blocks) {
    const RgbImage part = crop(page, block);
    const std::string key =
        std::to_string(part.width) + "x" + std::to_string(part.height) + "@" + std::to_string(scale) + ":" + pixels_hash(part);
    std::vector<OcrWord> found;
    bool known = false;
    {
      std::lock_guard<std::mutex> hold(memo.lock);
      if (const auto kept = memo.words.find(key); kept != memo.words.end()) found = kept->second, known = true;
    }
    if (!known) {
      found = ocr.read_page_part(part, scale);
      std::lock_guard<std::mutex> hold(memo.lock);
      if (memo.words.size() >= KEPT_BLOCKS) memo.words.clear();
      memo.words.emplace(key, found);
    }
    for (OcrWord& w : found) {
      w.left += block.left;
      w.top += block.top;
      words.push_back(std::move(w));
    }
  }
  return words;
}

void forget_read_blocks() {
  BlockMemo& memo = block_memo();
  std::lock_guard<std::mutex> hold(memo.lock);
  memo.words.clear();
}

}  // namespace stepquill
