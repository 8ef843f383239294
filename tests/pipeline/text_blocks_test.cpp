// Finding the parts of a screenshot that bear text, and reading it part by part: the words
// come back where the whole picture's reading puts them, and a part read once is reused
// only for the same pixels.
#include "pipeline/text_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "pipeline/image/draw.h"
#include "pipeline/session/json_io.h"

namespace stepquill {
namespace {

RgbImage white(int width, int height) {
  RgbImage image(width, height);
  std::fill(image.pixels.begin(), image.pixels.end(), uint8_t(255));
  return image;
}

void write(RgbImage& image, const char* text, int left, int top) {
  const auto ink = builtin_font(16)->ink(text);  // digits only
  ASSERT_TRUE(ink);
  draw_ink(image, *ink, left, top, Rgba{20, 20, 20, 255});
}

// A line one pixel wide from (left, top) to (right, bottom), across or down.
void line(RgbImage& image, int left, int top, int right, int bottom) {
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) std::fill_n(image.at(x, y), 3, uint8_t(120));
  }
}

bool inside_a_block(const std::vector<PixelBox>& blocks, int x, int y) {
  return std::any_of(blocks.begin(), blocks.end(),
                     [&](const PixelBox& b) { return x >= b.left && x < b.right && y >= b.top && y < b.bottom; });
}

TEST(TextBlocks, TextIsFoundAndPlainGroundAndLinesAreNot) {
  struct Case {
    const char* name;
    std::function<void(RgbImage&)> draw;
    size_t blocks;
  };
  const std::vector<Case> cases = {
      {"plain ground", [](RgbImage&) {}, 0},
      {"a rule and a divider", [](RgbImage& i) { line(i, 10, 20, 500, 20), line(i, 550, 50, 550, 200); }, 0},
      {"one word", [](RgbImage& i) { write(i, "4111", 100, 100); }, 1},
      {"two columns far apart", [](RgbImage& i) { write(i, "12", 20, 100), write(i, "3400", 400, 100); }, 2},
      {"two lines far apart", [](RgbImage& i) { write(i, "1", 20, 20), write(i, "22", 20, 150); }, 2},
      {"a word beside a divider", [](RgbImage& i) { line(i, 300, 0, 300, 239), write(i, "0142", 420, 96); }, 1},
      {"groups of a card number",
       [](RgbImage& i) {
         for (int g = 0; g < 4; ++g) write(i, "4111", 20 + g * 50, 100);
       },
       1},
  };
  for (const Case& c : cases) {
    RgbImage image = white(600, 240);
    c.draw(image);
    const std::vector<PixelBox> blocks = text_blocks(image);
    EXPECT_EQ(blocks.size(), c.blocks) << c.name;
    // Every dark pixel of the text lies in a block.
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        if (*image.at(x, y) < 60) {
          ASSERT_TRUE(inside_a_block(blocks, x, y)) << c.name << " at " << x << "," << y;
        }
      }
    }
  }
}

// The page as its parts are read: a dark button turns round whole, to a white ground
// with dark letters, edges, corners and letters reaching out of its dark middle included;
// the light button a few pixels beside it, and the page's ground, stay as they are. (A
// grey slab, or dark corners left standing, made Tesseract drop the light button's label.)
TEST(TextBlocks, ADarkButtonTurnsRoundAloneAndToAWhiteGround) {
  if (!ocr_built_in()) GTEST_SKIP() << "this build has no OCR engine (no Tesseract in the Windows build)";
  RgbImage image = white(200, 80);
  const auto fill = [&](PixelBox box, uint8_t r, uint8_t g, uint8_t b) {
    for (int y = box.top; y < box.bottom; ++y) {
      for (int x = box.left; x < box.right; ++x) {
        uint8_t* p = image.at(x, y);
        p[0] = r, p[1] = g, p[2] = b;
      }
    }
  };
  const PixelBox dark{13, 17, 101, 53}, light{107, 17, 190, 53};
  fill(dark, 30, 80, 196);
  fill({30, 28, 32, 44}, 255, 255, 255);  // a stroke in the button's dark middle
  fill({60, 20, 62, 50}, 255, 255, 255);  // one from its top edge to its bottom edge
  fill({40, 49, 50, 51}, 255, 255, 255);  // one along its bottom edge
  fill(light, 210, 210, 210);
  fill({light.left + 1, light.top + 1, light.right - 1, light.bottom - 1}, 255, 255, 255);
  fill({115, 28, 117, 44}, 30, 80, 196);  // the light button's letters, in blue
  fill({130, 28, 140, 30}, 30, 80, 196);

  const RgbImage page = page_for_reading(image);
  const auto grey = [&](int x, int y) { return int(*page.at(x, y)); };
  for (const auto& [x, y] : {std::pair{13, 17}, {100, 17}, {13, 52}, {100, 52}, {20, 30}, {80, 50}}) {
    EXPECT_EQ(grey(x, y), 255) << "the dark button's ground at " << x << "," << y;
  }
  for (const auto& [x, y] : {std::pair{30, 35}, {60, 21}, {60, 35}, {61, 49}, {45, 50}}) {
    EXPECT_LT(grey(x, y), 40) << "its letters at " << x << "," << y;
  }
  for (const auto& [x, y] : {std::pair{115, 35}, {116, 28}, {135, 29}}) {
    EXPECT_LT(grey(x, y), 100) << "the light button's letters at " << x << "," << y;
  }
  for (const auto& [x, y] : {std::pair{5, 30}, {104, 30}, {120, 40}, {50, 60}, {50, 10}}) {
    EXPECT_EQ(grey(x, y), 255) << "the ground beside them at " << x << "," << y;
  }
}

std::optional<OcrWord> word_named(const std::vector<OcrWord>& words, const std::string& text) {
  for (const OcrWord& w : words) {
    if (w.text == text) return w;
  }
  return std::nullopt;
}

RgbImage example_shot(const char* name) {
  const auto shot = decode_image(read_text_file(std::string(STEPQUILL_EXAMPLES) +
                                                "/20261214_101502_add-a-new-contact/shots/" + name));
  return shot ? *shot : RgbImage();
}

// Whether a reading is a word and not a glyph read as a letter (an arrow as "7").
bool is_word(const std::string& text) {
  return std::count_if(text.begin(), text.end(), [](char c) { return std::isalnum(uint8_t(c)) || (c & 0x80); }) >= 2;
}

// The example's screens, read part by part: every word the whole picture's reading finds,
// where it puts them; the labels of light buttons beside dark ones included ("Cancel"
// beside "Save contact", "Import CSV" beside "New contact"). Moved on the screen, the same
// parts are reused at their new place; a part that changed is read again.
TEST(TextBlocks, PartsReadAsTheWholeAndAreReusedOnlyForTheirPixels) {
  if (!ocr_built_in()) GTEST_SKIP() << "this build has no OCR engine (no Tesseract in the Windows build)";
  forget_read_blocks();
  Ocr& ocr = thread_ocr();
  const struct {
    const char* shot;
    std::vector<const char*> expected;
  } screens[] = {
      {"0001.png", {"Import", "CSV", "New", "ahmed.karimi@example.com", "Dashboard"}},
      {"0003.png", {"Full", "Email", "Phone", "maria.lopez@example.com", "Temporary", "welcome", "Dashboard", "Cancel"}},
  };
  for (const auto& screen : screens) {
    const RgbImage image = example_shot(screen.shot);
    ASSERT_GT(image.width, 0) << screen.shot;
    const std::vector<OcrWord> whole = ocr.read_words(image, 2);
    const std::vector<OcrWord> parts = read_by_blocks(image, ocr, 2);
    for (const char* text : screen.expected) {
      const auto a = word_named(whole, text), b = word_named(parts, text);
      ASSERT_TRUE(a && b) << screen.shot << ": " << text;
      EXPECT_NEAR(a->left, b->left, 2) << text;
      EXPECT_NEAR(a->top, b->top, 2) << text;
      EXPECT_NEAR(a->width, b->width, 3) << text;
    }
    for (const OcrWord& w : whole) {
      if (is_word(w.text)) {
        EXPECT_TRUE(word_named(parts, w.text)) << screen.shot << ": " << w.text << " is lost";
      }
    }
  }

  const RgbImage form = example_shot("0003.png");
  const std::vector<OcrWord> parts = read_by_blocks(form, ocr, 2);
  const char* expected[] = {"Full", "Email", "Phone", "maria.lopez@example.com", "Cancel"};
  // The whole screen moved right and down by a few pixels: every part is the same, so
  // none is read again (the reading is immediate) and each word moves with it.
  constexpr int DX = 7, DY = 5;
  RgbImage moved = white(form.width, form.height);
  for (int y = 0; y + DY < form.height; ++y) {
    std::copy_n(form.at(0, y), size_t(form.width - DX) * 3, moved.at(DX, y + DY));
  }
  const std::vector<OcrWord> again = read_by_blocks(moved, ocr, 2);
  for (const char* text : expected) {
    const auto a = word_named(parts, text), b = word_named(again, text);
    ASSERT_TRUE(b) << text;
    EXPECT_EQ(b->left, a->left + DX) << text;
    EXPECT_EQ(b->top, a->top + DY) << text;
  }

  // The phone number typed differently: its part is read again, the others stay.
  RgbImage changed = form;
  const auto phone = word_named(parts, "0142");
  ASSERT_TRUE(phone);
  for (int y = phone->top; y < phone->top + phone->height; ++y) {
    std::fill_n(changed.at(phone->left, y), size_t(phone->width) * 3, uint8_t(255));
  }
  const std::vector<OcrWord> edited = read_by_blocks(changed, ocr, 2);
  EXPECT_FALSE(word_named(edited, "0142"));
  EXPECT_TRUE(word_named(edited, "555"));
  EXPECT_TRUE(word_named(edited, "Dashboard"));
}

}  // namespace
}  // namespace stepquill
