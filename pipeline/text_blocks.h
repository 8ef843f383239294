// Reading a screenshot block by block. Most of a screenshot is plain ground, and Tesseract's
// page analysis and the enlargement cost as much there as where the text is; so the parts
// that bear text are found first, cheaply, and only those are enlarged and read.
//
//   for (const PixelBox& block : text_blocks(shot)) ...      // where the text may be
//   std::vector<OcrWord> words = read_by_blocks(shot, thread_ocr(), 2);
//
// A block is found by cutting the picture along blank rows and columns of its edge map,
// over and over (a cut through a window's frame line is taken as well: a line thinner than
// any text is no text). A block read once in this process is not read again: screenshots
// of one window share most of their blocks (menus, side bars, the form around the field).
#pragma once

#include <vector>

#include "pipeline/image/retouch.h"
#include "pipeline/ocr.h"

namespace stepquill {

// The boxes that may hold text, with a little ground around each, in reading order; none
// for a plain picture.
std::vector<PixelBox> text_blocks(const RgbImage& image);

// Every word of the image, as Ocr::read_words gives it, read block by block.
std::vector<OcrWord> read_by_blocks(const RgbImage& image, Ocr& ocr, int scale);

// Forgets the blocks read so far, so the next reading reads every block (for measuring).
void forget_read_blocks();

}  // namespace stepquill
