// Time to read one screenshot's words for the secret blur, on one thread with its engine
// loaded, at the 2x enlargement the build uses: the whole picture at once, or block by
// block as the build reads it (each run reads every block afresh).
//   ocr_bench SHOT.png [RUNS] [SCALE] [whole|blocks] [--words|--parts DIR]
//     ->  {"words": ..., "blocks": ..., "median_ms": ...}   (--words: each word on stderr;
//     --parts: each block as the reader sees it, DIR/part_NN.png, and its words on stderr)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pipeline/image/image.h"
#include "pipeline/image/retouch.h"
#include "pipeline/ocr.h"
#include "pipeline/session/json_io.h"
#include "pipeline/text_blocks.h"

using namespace stepquill;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ocr_bench SHOT.png [RUNS] [SCALE] [whole|blocks] [--words]\n");
    return 2;
  }
  const auto shot = decode_image(read_text_file(argv[1]));
  if (!shot) return 1;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const int scale = argc > 3 ? std::max(1, std::atoi(argv[3])) : 2;
  const bool blocks = argc > 4 && std::strcmp(argv[4], "blocks") == 0;
  const bool list = argc > 5 && std::strcmp(argv[5], "--words") == 0;
  const char* parts_dir = argc > 6 && std::strcmp(argv[5], "--parts") == 0 ? argv[6] : nullptr;
  Ocr& ocr = thread_ocr();
  std::vector<double> times;
  std::vector<OcrWord> words;
  for (int r = 0; r < runs; ++r) {
    forget_read_blocks();
    const auto start = std::chrono::steady_clock::now();
    words = blocks ? read_by_blocks(*shot, ocr, scale) : ocr.read_words(*shot, scale);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  if (parts_dir) {
    const RgbImage page = page_for_reading(*shot);
    int n = 0;
    for (const PixelBox& b : text_blocks(*shot)) {
      const RgbImage part = crop(page, b);
      char name[32];
      std::snprintf(name, sizeof name, "/part_%02d.png", n++);
      write_file_atomically(std::string(parts_dir) + name, encode_png(part), false);
      std::fprintf(stderr, "%s %d %d %d %d:", name + 1, b.left, b.top, b.right, b.bottom);
      for (const OcrWord& w : ocr.read_page_part(part, scale)) std::fprintf(stderr, " %s", w.text.c_str());
      std::fprintf(stderr, "\n");
    }
  }
  if (list && blocks) {
    for (const PixelBox& b : text_blocks(*shot)) std::fprintf(stderr, "block %d %d %d %d\n", b.left, b.top, b.right, b.bottom);
  }
  if (list) {
    for (const OcrWord& w : words) std::fprintf(stderr, "%s\t%d %d %d %d\n", w.text.c_str(), w.left, w.top, w.width, w.height);
  }
  std::sort(times.begin(), times.end());
  std::printf("{\"words\": %zu, \"blocks\": %zu, \"median_ms\": %.1f}\n", words.size(),
              blocks ? text_blocks(*shot).size() : size_t(1), times[times.size() / 2]);
  return 0;
}
