// Reading text from screenshots with Tesseract (English, LSTM engine).
//
//   Ocr& ocr = thread_ocr();                      // loaded once per thread
//   std::string label = ocr.read_line(crop, 3);   // one line, enlarged 3x first
//   for (const OcrWord& w : ocr.read_words(shot)) blur_if_secret(w);
//
// An engine is not shared between threads; thread_ocr() gives each thread its own.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "pipeline/image/image.h"

namespace stepquill {

struct OcrError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct OcrWord {
  std::string text;
  int left = 0, top = 0, width = 0, height = 0;  // in the image's pixels
  float confidence = 0;                          // 0..100
};

class Ocr {
 public:
  // Raises OcrError when Tesseract's English data cannot be loaded.
  Ocr();
  ~Ocr();
  Ocr(const Ocr&) = delete;
  Ocr& operator=(const Ocr&) = delete;

  // The image read as one line of text, after scaling it by `scale` (screen text is too
  // small for Tesseract as it is); light text on a dark ground is turned round first.
  // Empty when nothing readable was found.
  std::string read_line(const RgbImage& image, int scale = 3);
  // Every word of the image with its box, after scaling by `scale`; boxes are given in
  // the unscaled image's pixels.
  std::vector<OcrWord> read_words(const RgbImage& image, int scale = 2);
  // The words of a part of page_for_reading's picture, as read_words gives them for the
  // whole; boxes in the part's pixels.
  std::vector<OcrWord> read_page_part(const RgbImage& grey, int scale = 2);

 private:
  struct Engine;
  std::unique_ptr<Engine> engine_;
};

// The screenshot as the words are read from it: grey, dark text on a light ground, dark
// panels turned round. Its parts read alone read as they do in the whole.
RgbImage page_for_reading(const RgbImage& image);

// This thread's engine, made on first use; raises OcrError as the constructor does.
Ocr& thread_ocr();

// Whether this build has an OCR engine at all; without one (the Windows build) every Ocr
// raises OcrError and no control is read from a screenshot.
bool ocr_built_in();

}  // namespace stepquill
