// The OCR module of a build without Tesseract: no engine can be made, so controls are not
// read from screenshots and each step keeps what the recording said of its click.
#include "pipeline/ocr.h"

namespace stepquill {

namespace {
constexpr const char* NO_ENGINE = "this build has no OCR engine: no text is read from screenshots";
}

struct Ocr::Engine {};

Ocr::Ocr() { throw OcrError(NO_ENGINE); }

Ocr::~Ocr() = default;

std::string Ocr::read_line(const RgbImage&, int) { return {}; }

std::vector<OcrWord> Ocr::read_words(const RgbImage&, int) { return {}; }

std::vector<OcrWord> Ocr::read_page_part(const RgbImage&, int) { return {}; }

RgbImage page_for_reading(const RgbImage& image) { return image; }

Ocr& thread_ocr() { throw OcrError(NO_ENGINE); }

bool ocr_built_in() { return false; }

}  // namespace stepquill
