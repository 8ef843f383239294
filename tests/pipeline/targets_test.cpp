// Naming clicked controls from their screenshots, on the bundled recording.
#include "pipeline/targets.h"

#include <gtest/gtest.h>

#include <chrono>

#include "pipeline/session/records.h"
#include "pipeline/session/text.h"
#include "tests/support/temp_dir.h"

namespace stepquill {
namespace {

namespace fs = std::filesystem;

const fs::path EXAMPLE = fs::path(STEPQUILL_EXAMPLES) / "20261214_101502_add-a-new-contact";

// The five clicks of "Add a new contact": a button, an empty field under its label, an
// empty password field, a check box left of its label, and a button.
TEST(ScreenTargets, TheExamplesFiveControls) {
  if (!ocr_built_in()) GTEST_SKIP() << "this build has no OCR engine (no Tesseract in the Windows build)";
  test::TempDir session;  // the readings are kept in the session folder
  fs::copy(EXAMPLE, session.path(), fs::copy_options::recursive);
  std::vector<Step> steps = assemble_steps(session.path(), {}, [](const std::string&) {}).steps;
  ASSERT_EQ(steps.size(), 5u);
  const auto started = std::chrono::steady_clock::now();
  find_targets_in_screenshots(session.path(), steps);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  const char* expected[] = {"+ New contact", "Full name", "Temporary portal password",
                            "Send a welcome email with sign-in instructions", "Save contact"};
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(string_member(steps[i].target, "name"), expected[i]) << "step " << i + 1;
    EXPECT_EQ(string_member(steps[i].target, "source"), "ocr");
  }
  std::printf("OCR of five steps: %.0f ms\n", ms);
}

// A control once read is kept beside the screenshot and read back, for the same pixels and
// the same click point only; a damaged file is read afresh.
TEST(ScreenTargets, AControlsReadingIsKeptForItsShotAndPoint) {
  if (!ocr_built_in()) GTEST_SKIP() << "this build has no OCR engine (no Tesseract in the Windows build)";
  test::TempDir session;
  fs::copy(EXAMPLE, session.path(), fs::copy_options::recursive);
  const auto steps_of = [&] {
    std::vector<Step> steps = assemble_steps(session.path(), {}, [](const std::string&) {}).steps;
    steps.resize(1);
    return steps;
  };
  std::vector<Step> steps = steps_of();
  find_targets_in_screenshots(session.path(), steps);
  ASSERT_EQ(string_member(steps[0].target, "name"), "+ New contact");
  const fs::path kept = session.path() / "ocr" / "0001.control.json";
  ASSERT_TRUE(fs::exists(kept));

  // The kept reading is what a second build gets: a name written into it shows.
  Json record = parse_json(read_text_file(kept), "kept");
  record["found"]["name"] = "Kept name";
  write_file_atomically(kept, to_indented_json(record));
  steps = steps_of();
  find_targets_in_screenshots(session.path(), steps);
  EXPECT_EQ(string_member(steps[0].target, "name"), "Kept name");

  // Another click point on the same screenshot is read again.
  steps = steps_of();
  *steps[0].x += 1;
  find_targets_in_screenshots(session.path(), steps);
  EXPECT_EQ(string_member(steps[0].target, "name"), "+ New contact");

  write_file_atomically(kept, "{\"reading\": 1, \"found\": ");
  steps = steps_of();
  find_targets_in_screenshots(session.path(), steps);
  EXPECT_EQ(string_member(steps[0].target, "name"), "+ New contact") << "a damaged file is read afresh";
}

// A build without an OCR engine leaves every step as the recording made it, a window the
// tree named included, and raises nothing.
TEST(ScreenTargets, WithoutAnEngineStepsKeepWhatWasRecorded) {
  if (ocr_built_in()) GTEST_SKIP() << "this build has an OCR engine";
  std::vector<Step> steps = assemble_steps(EXAMPLE, {}, [](const std::string&) {}).steps;
  ASSERT_EQ(steps.size(), 5u);
  steps[0].target = Json{{"source", "atspi"}, {"role", "frame"}, {"name", "Contacts"}};
  const std::vector<Step> recorded = steps;
  find_targets_in_screenshots(EXAMPLE, steps);
  for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(steps[i].target, recorded[i].target) << "step " << i + 1;
}
}  // namespace
}  // namespace stepquill
