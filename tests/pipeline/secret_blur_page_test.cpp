// Secrets planted on a settings page, screenshotted by headless Chromium: the annotated
// picture hides every one of them from a second OCR, and the text beside them still reads.
#include <gtest/gtest.h>

#include "pipeline/annotate.h"
#include "pipeline/image/image.h"
#include "pipeline/ocr.h"
#include "pipeline/session/json_io.h"
#include "pipeline/steps.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace stepquill {
namespace {

namespace fs = std::filesystem;

const fs::path PAGE = fs::path(STEPQUILL_TEST_FIXTURES) / "secrets_page.html";

// Pieces of each planted secret that OCR reads on the raw screenshot.
const char* const SECRETS[] = {"4242",     "ghp_",    "R7tQm2", "Welcome2", "AKIA",
                               "IOSFODNN", "xoxb",    "AbCdEf", "739201"};
// Ordinary words beside them, on the same rows, in small print and on the dark ground.
const char* const ORDINARY[] = {"Billing", "Northwind", "Card", "Expires", "Service", "password",
                                "Shown",   "Access",    "team:", "Support", "before", "sales"};

std::string reading(const RgbImage& image) {
  std::string text;
  for (const OcrWord& w : thread_ocr().read_words(image, 2)) text += w.text + " ";
  return text;
}

// The darkest pixel of a box, as the sum of its channels.
int darkest(const RgbImage& image, int left, int top, int width, int height) {
  int least = 3 * 255;
  for (int y = top; y < top + height; ++y) {
    for (int x = left; x < left + width; ++x) {
      const uint8_t* p = image.at(x, y);
      least = std::min(least, p[0] + p[1] + p[2]);
    }
  }
  return least;
}

TEST(SecretBlur, PlantedSecretsOnAPageAreBlurredPastReading) {
  if (!ocr_built_in()) GTEST_SKIP() << "this build has no OCR engine (no Tesseract in the Windows build)";
  test::TempDir session, profile;
  const fs::path shot = session.path() / "shots" / "0001.png";
  fs::create_directories(shot.parent_path());
  const auto shown = test::run_program({"/usr/bin/env", "TMPDIR=" + profile.path().string(), "chromium", "--headless=new", "--disable-gpu", "--no-first-run", "--no-sandbox",
                                        "--hide-scrollbars", "--user-data-dir=" + (profile.path() / "chrome").string(),
                                        "--window-size=1280,800", "--screenshot=" + shot.string(),
                                        "file://" + PAGE.string()});
  ASSERT_TRUE(fs::exists(shot)) << "Chromium made no screenshot: " << shown.err;
  const std::string raw_bytes = test::read_file(shot);
  const std::optional<RgbImage> raw = decode_image(raw_bytes);
  ASSERT_TRUE(raw);

  // The password field's box is known from the click record's target, its dots from nothing.
  const Json click = {{"t", 5.0},   {"kind", "click"}, {"button", "left"}, {"x", 1200}, {"y", 760},
                      {"shot", "shots/0001.png"},
                      {"mon", {{"left", 0}, {"top", 0}, {"width", 1280}, {"height", 800}}},
                      {"target", {{"source", "atspi"}, {"role", "password text"}, {"name", "Portal login"},
                                  {"box", {220, 354, 238, 28}}}}};
  session.write("events.jsonl", to_line_json(Json{{"t", 2.0}, {"kind", "type"}, {"text", "Welcome2Portal!"}}) + "\n" +
                                    to_line_json(click) + "\n");
  const std::vector<Step> steps = assemble_steps(session.path(), {}, [](const std::string&) {}).steps;
  ASSERT_EQ(steps.size(), 1u);

  const std::string before = reading(*raw);
  for (const char* s : SECRETS) ASSERT_NE(before.find(s), std::string::npos) << s << " is not read on the raw page: " << before;
  ASSERT_LT(darkest(*raw, 226, 362, 100, 12), 200) << "the password field shows its dots";

  const Settings full_size(Json{{"max_image_width", 4000}, {"jpeg_quality", 95}});
  const std::optional<std::string> jpeg = annotated_jpeg(session.path(), steps[0], full_size);
  ASSERT_TRUE(jpeg);
  const std::optional<RgbImage> blurred = decode_image(*jpeg);
  ASSERT_TRUE(blurred);
  const std::string after = reading(*blurred);
  for (const char* s : SECRETS) EXPECT_EQ(after.find(s), std::string::npos) << s << " is still read: " << after;
  for (const char* s : ORDINARY) EXPECT_NE(after.find(s), std::string::npos) << s << " is no longer read: " << after;
  EXPECT_GT(darkest(*blurred, 226, 362, 100, 12), 450) << "the password field's dots are blurred away";

  EXPECT_EQ(test::read_file(shot), raw_bytes) << "the raw screenshot stays as recorded";
  EXPECT_TRUE(fs::exists(session.path() / "ocr" / "0001.json"));

  // Off, the picture is marked up from the raw screenshot alone.
  fs::remove_all(session.path() / "ocr");
  Json off = {{"max_image_width", 4000}, {"jpeg_quality", 95}, {"blur_secrets", false}};
  const std::optional<RgbImage> plain = decode_image(*annotated_jpeg(session.path(), steps[0], Settings(off)));
  EXPECT_NE(reading(*plain).find("AKIAIOSFODNN7EXAMPLE"), std::string::npos);
  EXPECT_FALSE(fs::exists(session.path() / "ocr"));
}

}  // namespace
}  // namespace stepquill
