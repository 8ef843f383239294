// Which words of a screenshot's reading are hidden, on readings made up to show each rule;
// and readings kept and reused in the session folder.
#include "pipeline/secret_blur.h"

#include <gtest/gtest.h>

#include "pipeline/annotate.h"
#include "pipeline/image/draw.h"
#include "pipeline/ocr_cache.h"
#include "pipeline/redact.h"
#include "platform/fonts.h"
#include "tests/support/temp_dir.h"

namespace stepquill {
namespace {

namespace fs = std::filesystem;

// The hidden parts of a text, as the text they cover.
std::vector<std::string> hidden_parts(const std::string& text) {
  std::vector<std::string> parts;
  for (const TextSpan& s : secret_spans(text)) parts.push_back(text.substr(s.begin, s.end - s.begin));
  return parts;
}

TEST(SecretSpans, CoverWhatMaskingHides) {
  struct Case {
    const char* text;
    std::vector<std::string> hidden;
  } cases[] = {
      {"nothing here", {}},
      {"the password is kitten now", {" is kitten"}},  // connector and value, not the label
      {"PIN 4821 and pin 42", {" 4821"}},
      {"card 4242 4242 4242 4242 ok", {"4242 4242 4242 4242 "}},  // the blank before a word goes too
      {"key AKIAIOSFODNN7EXAMPLE, token xoxb-2048-AbCdEfGh", {"AKIAIOSFODNN7EXAMPLE", "xoxb-2048-AbCdEfGh"}},
      {"Bearer abcdefghijkl.mn then 123-45-6789", {"Bearer abcdefghijkl.mn", "123-45-6789"}},
      {"login Maple7Harbor!x", {"Maple7Harbor!x"}},
      // A labelled value that is also a token shape is hidden once, by the first pass.
      {"secret: sk_live_abcdefgh12", {": sk_live_abcdefgh12"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hidden_parts(c.text), c.hidden) << c.text;
    // Putting "[hidden]" in place of each span, after a blank where it took a label's
    // connector, is what redact_secrets does.
    const std::string text = c.text;
    std::string rebuilt;
    size_t at = 0;
    for (const TextSpan& s : secret_spans(text)) {
      const char first = text[s.begin];
      rebuilt += text.substr(at, s.begin - at) + (first == ' ' || first == ':' ? " [hidden]" : "[hidden]");
      at = s.end;
    }
    rebuilt += text.substr(at);
    EXPECT_EQ(rebuilt, redact_secrets(text)) << c.text;
  }
}

OcrWord word(const std::string& text, int left, int top = 100, int height = 14) {
  return {text, left, top, int(text.size()) * 8, height, 90};
}

// The texts of the words a box covers.
std::vector<std::string> blurred(const std::vector<OcrWord>& words, const std::vector<std::string>& typed = {}) {
  std::vector<std::string> out;
  for (const PixelBox& box : secret_word_boxes(words, typed)) {
    std::string covered;
    for (const OcrWord& w : words) {
      if (w.left >= box.left && w.left + w.width <= box.right && w.top >= box.top && w.top + w.height <= box.bottom) {
        covered += (covered.empty() ? "" : " ") + w.text;
      }
    }
    out.push_back(covered);
  }
  return out;
}

// Words placed one after another on a row from x = 10, 8 pixels a character.
std::vector<OcrWord> row(std::initializer_list<const char*> texts, int top = 100) {
  std::vector<OcrWord> words;
  int left = 10;
  for (const char* t : texts) {
    words.push_back(word(t, left, top));
    left += words.back().width + 8;
  }
  return words;
}

TEST(SecretWords, RowsAreReadAsMaskingReadsText) {
  struct Case {
    const char* why;
    std::vector<OcrWord> words;
    std::vector<std::string> typed;
    std::vector<std::string> blurred;
  } cases[] = {
      {"ordinary text", row({"Save", "contact"}), {}, {}},
      {"a labelled value across words; the label stays", row({"Password:", "hunter22", "Save"}), {}, {"hunter22"}},
      {"a card number in groups is one box", row({"Card", "4242", "4242", "4242", "4242", "Visa"}), {}, {"4242 4242 4242 4242"}},
      {"a Luhn-valid 19-digit number (too long for the shape)", row({"4000000000000000006"}), {}, {"4000000000000000006"}},
      {"a 13-digit run failing Luhn is still a card shape", row({"1234567890123"}), {}, {"1234567890123"}},
      {"a 17-digit number failing Luhn stays", row({"12345678901234567"}), {}, {}},
      {"a Luhn-valid run in dotted groups", row({"4242.4242.4242.4242"}), {}, {"4242.4242.4242.4242"}},
      {"a token after its label", row({"API", "token", "ghp_a8Kx0LmQ92zR"}), {}, {"ghp_a8Kx0LmQ92zR"}},
      {"a misread of typed text that masking hid", row({"Your", "MapleTHarbor!", "here"}), {"Maple7Harbor!"}, {"MapleTHarbor!"}},
      {"three misread letters are too many", row({"NapIeTHarbor!"}), {"Maple7Harbor!"}, {}},
      {"a short hidden word must match exactly", row({"4822", "4821"}), {"4821"}, {"4821"}},
  };
  for (const Case& c : cases) EXPECT_EQ(blurred(c.words, c.typed), c.blurred) << c.why;
}

TEST(SecretWords, RowsFollowTheLinesOfTheScreen) {
  // A label above its value is another line; one far to the left is another column.
  std::vector<OcrWord> words = {word("Password", 10, 80), word("hunter22", 10, 100)};
  EXPECT_TRUE(blurred(words).empty());
  words = {word("Password", 10, 100), word("hunter22", 1500, 102)};
  EXPECT_TRUE(blurred(words).empty());
  // Words of one line whose boxes sit a little higher or lower still join.
  words = {word("PIN", 10, 100, 14), word("4821", 50, 96, 20)};
  EXPECT_EQ(blurred(words), std::vector<std::string>{"4821"});
}

TEST(SecretWords, TypedSecretsAreWhatMaskingHid) {
  const std::vector<Json> events = {
      Json{{"kind", "type"}, {"text", "Maria Lopez"}},
      Json{{"kind", "type"}, {"text", "Welcome2Portal!"}},
      Json{{"kind", "type"}, {"special", "Tab"}},
      Json{{"kind", "type"}, {"text", "pin 4821"}},
      Json{{"kind", "click"}, {"text", "Sk_live_ignored12"}},
  };
  EXPECT_EQ(typed_secrets(events), (std::vector<std::string>{"Welcome2Portal!", "4821"}));
  EXPECT_TRUE(luhn_valid("4242424242424242"));
  EXPECT_FALSE(luhn_valid("4242424242424241"));
  EXPECT_FALSE(luhn_valid("42424242x4242424"));
}

// The box of a password field from the click record, on its own screenshot and on the next
// one of the same window, where what was typed shows; OCR plays no part (nor exists on
// Windows).
TEST(SecretBlur, PasswordFieldsOfTheClicksAreBlurred) {
  test::TempDir session;
  const auto click = [](int n, const char* window, Json target) {
    Json record = {{"t", n * 2.0}, {"kind", "click"}, {"button", "left"}, {"x", 1010}, {"y", 10},
                   {"shot", "shots/000" + std::to_string(n) + ".png"},
                   {"mon", {{"left", 1000}, {"top", 0}, {"width", 200}, {"height", 100}}}, {"window_title", window}};
    if (!target.is_null()) record["target"] = std::move(target);
    return to_line_json(record) + "\n";
  };
  const Json field = {{"source", "atspi"}, {"role", "password text"}, {"name", "Password"}, {"box", {1020, 20, 100, 20}}};
  session.write("events.jsonl", click(1, "Sign in", field) + click(2, "Sign in", nullptr) + click(3, "Mail", nullptr));
  RgbImage dots(200, 100);
  std::fill(dots.pixels.begin(), dots.pixels.end(), uint8_t(255));
  for (int x = 24; x < 116; x += 8) std::fill_n(dots.at(x, 28), 9, uint8_t(0));  // three black pixels a dot
  const auto blurred = [&](int n) {
    RgbImage image = dots;
    Step step;
    step.shot = "shots/000" + std::to_string(n) + ".png";
    blur_secrets(image, session.path(), step, Settings());
    return image;
  };
  for (int n : {1, 2}) {
    const RgbImage image = blurred(n);
    EXPECT_GT(*image.at(24, 28), 60) << "shot " << n << ": the dots are blurred";
    EXPECT_EQ(*image.at(10, 10), 255) << "shot " << n << ": the rest is not";
  }
  EXPECT_EQ(blurred(3).pixels, dots.pixels) << "another window's screenshot is left alone";
  RgbImage off = dots;
  Step step;
  step.shot = "shots/0001.png";
  blur_secrets(off, session.path(), step, Settings(Json{{"blur_secrets", false}}));
  EXPECT_EQ(off.pixels, dots.pixels);
}

// A form's buttons as a browser draws them: a dark button, and a light one a few pixels
// beside it whose label is a secret. The dark one's turning round must not cost the light
// one its words, wherever the buttons stand: the secret is blurred and the dark button's
// label is not.
TEST(SecretBlur, ASecretBesideADarkButtonIsBlurred) {
  if (!ocr_built_in()) GTEST_SKIP() << "this build has no OCR engine (no Tesseract in the Windows build)";
  const fs::path file = platform::font_file_for_family("DejaVu Sans", true);
  if (file.empty()) GTEST_SKIP() << "DejaVu Sans Bold is not installed";
  const auto font = load_truetype(file, 15);
  ASSERT_TRUE(font);
  test::TempDir session;
  session.write("events.jsonl", "");
  const struct {
    int left, top;
  } places[] = {{30, 20}, {37, 20}, {30, 37}};
  for (const auto& at : places) {
    RgbImage shot(480, 90);
    std::fill(shot.pixels.begin(), shot.pixels.end(), uint8_t(255));
    const auto fill = [&](PixelBox box, const uint8_t(&rgb)[3]) {
      for (int y = box.top; y < box.bottom; ++y) {
        for (int x = box.left; x < box.right; ++x) std::copy_n(rgb, 3, shot.at(x, y));
      }
    };
    const auto label = [&](const char* text, int left, int top, Rgba colour) {
      const auto ink = font->ink(text);
      ASSERT_TRUE(ink);
      draw_ink(shot, *ink, left, top, colour);
    };
    const PixelBox dark{at.left, at.top, at.left + 148, at.top + 40}, light{dark.right + 6, at.top, dark.right + 136, at.top + 40};
    fill(dark, {30, 80, 196});
    fill(light, {210, 210, 210});
    fill({light.left + 1, light.top + 1, light.right - 1, light.bottom - 1}, {255, 255, 255});
    label("Save contact", dark.left + 18, dark.top + 13, Rgba{255, 255, 255, 255});
    label("PIN 4821", light.left + 18, light.top + 13, Rgba{30, 80, 196, 255});

    Step step;
    step.shot = "shots/" + std::to_string(at.left) + "_" + std::to_string(at.top) + ".png";
    RgbImage image = shot;
    blur_secrets(image, session.path(), step, Settings());
    const auto changed = [&](PixelBox box) {
      for (int y = box.top; y < box.bottom; ++y) {
        for (int x = box.left; x < box.right; ++x) {
          if (!std::equal(image.at(x, y), image.at(x, y) + 3, shot.at(x, y))) return true;
        }
      }
      return false;
    };
    const std::string where = " (buttons at " + std::to_string(at.left) + "," + std::to_string(at.top) + ")";
    EXPECT_TRUE(changed({light.left + 60, light.top + 10, light.left + 100, light.bottom - 10})) << "4821 is blurred" << where;
    EXPECT_FALSE(changed(dark)) << "Save contact is not" << where;
  }
}

// A screenshot whose reading is kept: read once, reused while its pixels stay, read again
// when they change. Needs the OCR engine.
TEST(OcrCache, AReadingIsKeptForItsPixels) {
  if (!ocr_built_in()) GTEST_SKIP() << "this build has no OCR engine (no Tesseract in the Windows build)";
  test::TempDir session;
  RgbImage shot(200, 60);
  std::fill(shot.pixels.begin(), shot.pixels.end(), uint8_t(255));
  const size_t before = shots_read_by_ocr();
  shot_words(session.path(), "shots/0001.png", shot);
  EXPECT_EQ(shots_read_by_ocr(), before + 1);
  EXPECT_TRUE(fs::exists(session.path() / "ocr" / "0001.json"));
  shot_words(session.path(), "shots/0001.png", shot);
  EXPECT_EQ(shots_read_by_ocr(), before + 1) << "the kept reading serves";
  shot.pixels[0] = 0;
  EXPECT_FALSE(kept_words(session.path(), "shots/0001.png", shot)) << "other pixels, another reading";
  session.write("ocr/0001.json", "{\"reading\": 1, \"words\": [");
  EXPECT_FALSE(kept_words(session.path(), "shots/0001.png", shot)) << "a damaged file is read afresh";
  fs::remove(session.path() / "ocr" / "0001.json");
  fs::create_symlink(session.path() / "elsewhere.json", session.path() / "ocr" / "0001.json");
  EXPECT_FALSE(kept_words(session.path(), "shots/0001.png", shot)) << "never through a link";
}

// A build and a revision read the screenshots, then mark them up: the first reads every
// screenshot, the ones after it none, and their pictures are the same.
TEST(OcrCache, ASecondMarkupReadsNoScreenshot) {
  if (!ocr_built_in()) GTEST_SKIP() << "this build has no OCR engine (no Tesseract in the Windows build)";
  test::TempDir session;
  fs::copy(fs::path(STEPQUILL_EXAMPLES) / "20261214_101502_add-a-new-contact", session.path(),
           fs::copy_options::recursive);
  const auto quiet = [](const std::string&) {};
  std::vector<Step> steps = assemble_steps(session.path(), {}, quiet).steps;
  ASSERT_EQ(steps.size(), 5u);
  const Settings cfg;

  const size_t before = shots_read_by_ocr();
  prepare_secret_blur(session.path(), steps, cfg);
  annotate_steps(session.path(), steps, cfg, quiet);
  EXPECT_EQ(shots_read_by_ocr(), before + 5);
  std::vector<std::optional<std::string>> first;
  for (const Step& step : steps) first.push_back(step.image_jpeg_b64);

  prepare_secret_blur(session.path(), steps, cfg);
  annotate_steps(session.path(), steps, cfg, quiet);
  EXPECT_EQ(shots_read_by_ocr(), before + 5) << "every reading was kept";
  for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(steps[i].image_jpeg_b64, first[i]) << "step " << i + 1;

  // Off, nothing is read or kept.
  fs::remove_all(session.path() / "ocr");
  const Settings off(Json{{"blur_secrets", false}});
  prepare_secret_blur(session.path(), steps, off);
  annotate_steps(session.path(), steps, off, quiet);
  EXPECT_EQ(shots_read_by_ocr(), before + 5);
  EXPECT_FALSE(fs::exists(session.path() / "ocr"));
}

// What the recording's reader keeps, the markup after the stop reads again nowhere.
TEST(OcrCache, ShotsReadDuringTheRecordingAreNotReadAgain) {
  if (!ocr_built_in()) GTEST_SKIP() << "this build has no OCR engine (no Tesseract in the Windows build)";
  test::TempDir session;
  const fs::path example = fs::path(STEPQUILL_EXAMPLES) / "20261214_101502_add-a-new-contact";
  fs::copy(example, session.path(), fs::copy_options::recursive);
  const auto quiet = [](const std::string&) {};
  std::vector<Step> steps = assemble_steps(session.path(), {}, quiet).steps;
  steps.resize(1);  // its thread has the lowest priority: on a busy machine one is slow enough
  const size_t before = shots_read_by_ocr();
  {
    ShotReader reader;
    for (const Step& step : steps) reader.add(session.path(), *step.shot);
    reader.add(session.path(), "shots/0099.png");  // never written: passed over
    reader.wait_idle();
  }
  EXPECT_EQ(shots_read_by_ocr(), before + 1);
  annotate_steps(session.path(), steps, Settings(), quiet);
  EXPECT_EQ(shots_read_by_ocr(), before + 1);
}

}  // namespace
}  // namespace stepquill
