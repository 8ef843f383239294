#include "pipeline/export.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace stepquill {
namespace {

namespace fs = std::filesystem;

TEST(ExportName, FromTheTitle) {
  const std::string long_title(85, 'x');
  const struct {
    Json title;
    std::string stem;
  } cases[] = {
      {"Add a contact", "Add a contact"},
      {"Add a contact: quick", "Add a contact  quick"},
      {"???", "Training Guide"},
      {"one\r\ntwo", "one two"},
      {"a<>:\"/\\|?*b", "a b"},
      {"  padded  ", "padded"},
      {Json(), "Training Guide"},
      {"", "Training Guide"},
      {long_title, std::string(80, 'x')},
      {std::string(79, 'y') + " z", std::string(79, 'y') + " "},
      {std::string(79, 'e') + "éé", std::string(79, 'e') + "é"},
      {"../../x", ".. .. x"},
      {"/etc/x", "etc x"},
      {std::string("nul\0byte", 8), "nul byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(export_file_stem(c.title), c.stem) << c.title.dump();
}

class Export : public ::testing::Test {
 protected:
  test::TempDir home;
  test::ScopedEnv env{"HOME", home.path().c_str()};
  test::TempDir session;
  fs::path guides() const { return home.path() / "Stepquill Guides"; }
};

TEST_F(Export, CopiesIntoTheGuidesFolderReplacingTheSameName) {
  const fs::path pdf = session.write("guide.pdf", "%PDF first");
  EXPECT_EQ(export_pdf(pdf, "Same"), guides() / "Same.pdf");
  session.write("guide.pdf", "%PDF second");
  EXPECT_EQ(export_pdf(pdf, "Same"), guides() / "Same.pdf");
  EXPECT_EQ(test::read_file(guides() / "Same.pdf"), "%PDF second");
  EXPECT_EQ(std::distance(fs::directory_iterator(guides()), fs::directory_iterator()), 1);
}

TEST_F(Export, TitlesNeverLeaveTheGuidesFolder) {
  const fs::path pdf = session.write("guide.pdf", "%PDF");
  for (const char* title : {"../../x", "/etc/x", "..", "a/../../b", "\\..\\..\\c"}) {
    const auto copy = export_pdf(pdf, title);
    ASSERT_TRUE(copy) << title;
    EXPECT_EQ(copy->parent_path(), guides()) << title;
  }
}

TEST_F(Export, NoPdfMeansNoCopyAndNoFolder) {
  EXPECT_EQ(export_pdf(std::nullopt, "T"), std::nullopt);
  EXPECT_EQ(export_pdf(fs::path(), "T"), std::nullopt);
  EXPECT_EQ(export_pdf(session.path() / "absent.pdf", "T"), std::nullopt);
  EXPECT_FALSE(fs::exists(guides()));
}

TEST_F(Export, GuidesFolderThatCannotBeMadeIsRaised) {
  home.write("Stepquill Guides", "in the way");
  EXPECT_THROW(guides_dir(), FileError);
}

}  // namespace
}  // namespace stepquill
