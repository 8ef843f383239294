#include "pipeline/ocr.h"

#include <omp.h>
#include <tesseract/baseapi.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>

#include "pipeline/session/text.h"

namespace stepquill {

namespace {

constexpr int PANEL_BLOCK_PX = 24;
constexpr int DARK_PIXEL = 128;
// Share of dark pixels that makes a block a dark panel's: its light text covers a quarter
// at most, where the densest dark text on a light page covers less than half.
constexpr double DARK_BLOCK_SHARE = 0.7;

// Turns round the dark panels of a light page (a terminal, a dark banner, a dark button),
// so their light text reads as the rest does: Tesseract drops a short light-on-dark line.
// A panel is found by its blocks that are mostly dark, and followed from them pixel by
// pixel over its dark ground into the blocks around, so a button's edges and corners turn
// with it and a light neighbour's letters do not; light pixels turn where its ground
// encloses them, as its letters. Its ground turns white, not the light grey a plain inversion
// leaves: a grey slab, or a dark corner left standing, beside a light button made
// Tesseract drop the light button's label.
void invert_dark_panels(RgbImage& grey) {
  const int w = grey.width, h = grey.height;
  const int bw = (w + PANEL_BLOCK_PX - 1) / PANEL_BLOCK_PX, bh = (h + PANEL_BLOCK_PX - 1) / PANEL_BLOCK_PX;
  const size_t blocks = size_t(bw) * size_t(bh);
  std::vector<uint8_t> lum(size_t(w) * size_t(h));
  for (size_t i = 0; i < lum.size(); ++i) lum[i] = grey.pixels[i * 3];
  const auto at = [&](int x, int y) { return size_t(y) * size_t(w) + size_t(x); };
  const auto block_of = [&](int x, int y) { return size_t(y / PANEL_BLOCK_PX) * size_t(bw) + size_t(x / PANEL_BLOCK_PX); };
  // Per block: how many of its pixels are dark, at each grey level.
  std::vector<std::array<uint32_t, DARK_PIXEL>> levels(blocks);
  for (auto& l : levels) l.fill(0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (const uint8_t v = lum[at(x, y)]; v < DARK_PIXEL) ++levels[block_of(x, y)][v];
    }
  }
  // The panel's ground in each dark block (its commonest dark grey), -1 in the others; and
  // the blocks that may hold a panel's edge: the dark ones and those around them.
  std::vector<int> ground(blocks, -1);
  std::vector<uint8_t> near_panel(blocks, 0);
  bool any = false;
  for (size_t b = 0; b < blocks; ++b) {
    const int bx = int(b % size_t(bw)), by = int(b / size_t(bw));
    const uint32_t pixels = uint32_t(std::min(PANEL_BLOCK_PX, w - bx * PANEL_BLOCK_PX) * std::min(PANEL_BLOCK_PX, h - by * PANEL_BLOCK_PX));
    uint32_t dark = 0;
    for (uint32_t n : levels[b]) dark += n;
    if (dark < DARK_BLOCK_SHARE * pixels) continue;
    any = true;
    ground[b] = int(std::max_element(levels[b].begin(), levels[b].end()) - levels[b].begin());
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        if (bx + dx >= 0 && by + dy >= 0 && bx + dx < bw && by + dy < bh) near_panel[size_t(by + dy) * size_t(bw) + size_t(bx + dx)] = 1;
      }
    }
  }
  if (!any) return;
  const auto near = [&](int x, int y) { return near_panel[block_of(x, y)] != 0; };
  // Each pixel's panel ground, or -1: the dark pixels of a dark block, and those reached
  // from them over dark pixels without leaving the blocks around it.
  std::vector<int16_t> panel(lum.size(), -1);
  std::vector<std::pair<int, int>> todo;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int g = ground[block_of(x, y)];
      if (g < 0 || lum[at(x, y)] >= DARK_PIXEL) continue;
      panel[at(x, y)] = int16_t(g);
      // Only from a block's rim can the panel reach beyond it.
      const int ix = x % PANEL_BLOCK_PX, iy = y % PANEL_BLOCK_PX;
      if (ix == 0 || iy == 0 || ix == PANEL_BLOCK_PX - 1 || iy == PANEL_BLOCK_PX - 1) todo.push_back({x, y});
    }
  }
  while (!todo.empty()) {
    const auto [x, y] = todo.back();
    todo.pop_back();
    const int16_t g = panel[at(x, y)];
    const std::pair<int, int> next[] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
    for (const auto& [nx, ny] : next) {
      if (nx < 0 || ny < 0 || nx >= w || ny >= h || lum[at(nx, ny)] >= DARK_PIXEL || !near(nx, ny)) continue;
      if (int16_t& p = panel[at(nx, ny)]; p < 0) {
        p = g;
        todo.push_back({nx, ny});
      }
    }
  }
  // Light pixels between panel pixels, across and down, no further apart than a letter is
  // wide: the panel's letters. (The page's ground beside a panel's edge is not enclosed.)
  constexpr int LETTER_RUN_PX = 2 * PANEL_BLOCK_PX;
  const auto dark_panel = [&](size_t k) { return lum[k] < DARK_PIXEL && panel[k] >= 0; };
  std::vector<int16_t> across(lum.size(), -1);
  for (int y = 0; y < h; ++y) {
    int run = -1;  // where the light pixels after a dark panel pixel began
    for (int x = 0; x < w; ++x) {
      const size_t k = at(x, y);
      if (!near(x, y)) {
        run = -1;
      } else if (lum[k] >= DARK_PIXEL) {
        if (run < 0 && x > 0 && dark_panel(k - 1)) run = x;
      } else {
        if (run >= 0 && panel[k] >= 0 && x - run <= LETTER_RUN_PX) std::fill(&across[at(run, y)], &across[k], panel[k]);
        run = -1;
      }
    }
  }
  std::vector<int> runs(size_t(w), -1);  // down each column, as `run` above
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t k = at(x, y);
      int& run = runs[size_t(x)];
      if (!near(x, y)) {
        run = -1;
      } else if (lum[k] >= DARK_PIXEL) {
        if (run < 0 && y > 0 && dark_panel(k - size_t(w))) run = y;
      } else {
        if (run >= 0 && panel[k] >= 0 && y - run <= LETTER_RUN_PX) {
          for (int j = run; j < y; ++j) {
            if (const size_t m = at(x, j); across[m] >= 0) panel[m] = across[m];
          }
        }
        run = -1;
      }
    }
  }
  for (size_t k = 0; k < lum.size(); ++k) {
    if (const int g = panel[k]; g >= 0) {
      const auto turned = uint8_t(std::min(255, (255 - lum[k]) * 255 / (255 - g)));
      std::fill_n(&grey.pixels[k * 3], 3, turned);
    }
  }
}

// Ground added around a line read alone, and around a part of a screenshot: Tesseract
// passes over words that touch or nearly touch the picture's border.
constexpr int LINE_MARGIN_PX = 12, WORDS_MARGIN_PX = 24;

uint8_t edge_median(const RgbImage& grey) {
  std::vector<uint8_t> edge;
  for (int y = 0; y < grey.height; ++y) {
    const bool whole_row = y == 0 || y == grey.height - 1;
    for (int x = 0; x < grey.width; x += whole_row ? 1 : std::max(1, grey.width - 1)) edge.push_back(*grey.at(x, y));
  }
  if (edge.empty()) return 255;
  std::nth_element(edge.begin(), edge.begin() + ptrdiff_t(edge.size() / 2), edge.end());
  return edge[edge.size() / 2];
}

// The grey picture enlarged by `scale`, with a margin of its ground around it.
RgbImage framed(const RgbImage& grey, int scale, int margin) {
  const uint8_t fill = edge_median(grey);
  RgbImage scaled = scale > 1 ? resize_lanczos(grey, grey.width * scale, grey.height * scale, 1) : grey;
  RgbImage out(scaled.width + 2 * margin, scaled.height + 2 * margin);
  std::fill(out.pixels.begin(), out.pixels.end(), fill);
  for (int y = 0; y < scaled.height; ++y) {
    std::copy_n(scaled.at(0, y), size_t(scaled.width) * 3, out.at(margin, y + margin));
  }
  return out;
}

// Grey, dark text on a light ground: a dark picture is turned round as a whole, and with
// `panels` the dark panels of a light one block by block.
RgbImage greyed(const RgbImage& image, bool panels) {
  RgbImage grey(image.width, image.height);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* p = image.at(x, y);
      const auto v = uint8_t((p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000);
      uint8_t* q = grey.at(x, y);
      q[0] = q[1] = q[2] = v;
    }
  }
  if (edge_median(grey) < 128) {
    for (uint8_t& v : grey.pixels) v = uint8_t(255 - v);
  }
  if (panels) invert_dark_panels(grey);
  return grey;
}

bool has_letter_or_digit(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c & 0x80);
  });
}

}  // namespace

struct Ocr::Engine {
  tesseract::TessBaseAPI api;
};

Ocr::Ocr() : engine_(std::make_unique<Engine>()) {
  // Tesseract's OpenMP teams, one per engine, spin against each other when several engines
  // read at once (five steps took 4 s instead of 0.3 s); one engine a thread is the
  // parallelism. The process has no other OpenMP user.
  omp_set_max_active_levels(0);
  if (engine_->api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) {
    throw OcrError("Tesseract's English data (tesseract-ocr-eng) is not installed");
  }
  // Screens draw at about 96 dots an inch; enlarged, the text reads as print does.
  engine_->api.SetVariable("user_defined_dpi", "300");
}

Ocr::~Ocr() { engine_->api.End(); }

std::string Ocr::read_line(const RgbImage& image, int scale) {
  if (image.width < 2 || image.height < 2) return {};
  const RgbImage input = framed(greyed(image, false), scale, LINE_MARGIN_PX);
  tesseract::TessBaseAPI& api = engine_->api;
  api.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
  api.SetImage(input.pixels.data(), input.width, input.height, 3, input.width * 3);
  std::unique_ptr<char[]> text(api.GetUTF8Text());
  const int confidence = api.MeanTextConf();
  api.Clear();
  std::string line = text ? trimmed(text.get()) : std::string();
  for (char& c : line) {
    if (c == '\n') c = ' ';
  }
  if (confidence < 40 || !has_letter_or_digit(line)) return {};
  return line;
}

std::vector<OcrWord> Ocr::read_words(const RgbImage& image, int scale) {
  return read_page_part(page_for_reading(image), scale);
}

std::vector<OcrWord> Ocr::read_page_part(const RgbImage& grey, int scale) {
  std::vector<OcrWord> words;
  if (grey.width < 2 || grey.height < 2) return words;
  const RgbImage input = framed(grey, scale, WORDS_MARGIN_PX);
  tesseract::TessBaseAPI& api = engine_->api;
  api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
  api.SetImage(input.pixels.data(), input.width, input.height, 3, input.width * 3);
  if (api.Recognize(nullptr) == 0) {
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    const int margin = WORDS_MARGIN_PX;
    if (it) {
      do {
        std::unique_ptr<char[]> word(it->GetUTF8Text(tesseract::RIL_WORD));
        int l = 0, t = 0, r = 0, b = 0;
        if (!word || !it->BoundingBox(tesseract::RIL_WORD, &l, &t, &r, &b)) continue;
        const int s = std::max(scale, 1);
        words.push_back({word.get(), (l - margin) / s, (t - margin) / s, (r - l + s - 1) / s, (b - t + s - 1) / s,
                         it->Confidence(tesseract::RIL_WORD)});
      } while (it->Next(tesseract::RIL_WORD));
    }
  }
  api.Clear();
  return words;
}

RgbImage page_for_reading(const RgbImage& image) { return greyed(image, true); }

bool ocr_built_in() { return true; }

namespace {

// Engines of threads that have ended, for the next threads to take up: loading one reads
// its 4 MB of data and costs a tenth of a second, and each stage of a build (the
// screenshots' words, then the controls) starts threads of its own. A few are kept, as
// each holds tens of megabytes.
constexpr size_t KEPT_ENGINES = 4;

struct EnginePool {
  std::mutex lock;
  std::vector<std::unique_ptr<Ocr>> idle;
};
EnginePool& engine_pool() {
  static EnginePool* pool = new EnginePool;  // never destroyed: threads may end after exit begins
  return *pool;
}

struct BorrowedEngine {
  std::unique_ptr<Ocr> ocr;
  ~BorrowedEngine() {
    if (!ocr) return;
    EnginePool& pool = engine_pool();
    std::lock_guard<std::mutex> hold(pool.lock);
    if (pool.idle.size() < KEPT_ENGINES) pool.idle.push_back(std::move(ocr));
  }
};

}  // namespace

Ocr& thread_ocr() {
  // OpenMP's limit holds per thread: one that takes up another thread's engine sets it too,
  // or each of the many small readings of a screenshot starts a spinning team.
  thread_local const bool limited = (omp_set_max_active_levels(0), true);
  (void)limited;
  thread_local BorrowedEngine held;
  if (!held.ocr) {
    EnginePool& pool = engine_pool();
    std::lock_guard<std::mutex> hold(pool.lock);
    if (!pool.idle.empty()) {
      held.ocr = std::move(pool.idle.back());
      pool.idle.pop_back();
    }
  }
  if (!held.ocr) {
    held.ocr = std::make_unique<Ocr>();
    // Kept engines go before Tesseract's own shared data, which is made with the first
    // engine and complains at exit of engines that outlive it: a handler registered after
    // it runs before it is destroyed.
    static const bool registered = std::atexit([] {
      EnginePool& pool = engine_pool();
      std::lock_guard<std::mutex> hold(pool.lock);
      pool.idle.clear();
    }) == 0;
    (void)registered;
  }
  return *held.ocr;
}

}  // namespace stepquill
