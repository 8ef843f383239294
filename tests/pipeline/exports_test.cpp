// The Word and Markdown exports read by real outside programs: LibreOffice opens the .docx
// and prints it, Markdown.pl renders the .md, and headless Chromium shows the page.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "pipeline/export_markdown.h"
#include "pipeline/image/image.h"
#include "pipeline/session/json_io.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace stepquill {
namespace {

namespace fs = std::filesystem;

// Typed by an author: markup, quotes, line breaks, and text from beyond ASCII.
const std::string ODD = "Save <b>\"now\"</b> & *fast* _here_ [x](y) `code` \\ é 中文 😀";

class Exports : public ::testing::Test {
 protected:
  test::TempDir home, resources, session, work;

  void SetUp() override {
    resources.write("config.json", R"({"browser": "/nonexistent/chromium"})");
    std::string events;
    // The third screenshot is so wide that its picture is shrunk below 60 % and gets a close-up.
    for (int i = 1; i <= 3; ++i) {
      RgbImage shot(i == 3 ? 2000 : 320, i == 3 ? 300 : 180);
      for (size_t p = 0; p < shot.pixels.size(); p += 3) shot.pixels[p + size_t(i - 1)] = 230;
      const std::string name = "shots/000" + std::to_string(i) + ".png";
      session.write(name, encode_png(shot));
      events += to_line_json(Json{{"t", i * 2.0}, {"kind", "click"}, {"button", "left"}, {"x", 200}, {"y", 100},
                                  {"shot", name}}) + "\n";
    }
    session.write("events.jsonl", events);
    session.write("meta.json", R"({"title": "Add a contact", "date": "Dec 14, 2026 10:15 AM"})");
    Json guide = {{"title", "Add a contact — “quickly”"},
                  {"overview", "Make a new contact card."},
                  {"when_to_use", "When a customer calls."},
                  {"steps", Json::array({Json{{"action", "Open Contacts"}, {"details", ODD}, {"source_step", 1}},
                                         Json{{"action", "# Not a heading"},
                                              {"details", "1. not a list\n- nor this\n> nor a quote"},
                                              {"note", "Press Tab to move on."}, {"source_step", 2}},
                                         Json{{"action", "Save"}, {"details", "Click Save."}, {"source_step", 3}},
                                         Json{{"action", "Done"}, {"details", "No picture here."}, {"source_step", 0}}})},
                  {"closing", "You are done."}};
    session.write("guide.json", to_indented_json(guide));
  }
  test::ProgramRun run(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), "/usr/bin/env");
    env.push_back("HOME=" + home.path().string());
    env.push_back("TMPDIR=" + work.path().string());  // what Chromium and LibreOffice leave there goes with it
    return test::run_program(args, env);
  }
  test::ProgramRun pipeline(std::vector<std::string> args) {
    args.insert(args.begin(), STEPQUILL_PIPELINE_PROGRAM);
    return test::run_program(args, {"HOME=" + home.path().string(), "APPDATA=" + home.path().string(),
                                    "ANTHROPIC_API_KEY=", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus",
                                    "STEPQUILL_RESOURCE_DIR=" + resources.path().string()});
  }
  fs::path guides() const { return home.path() / "Stepquill Guides"; }
};

// Text as a reader sees it: tags dropped, entities decoded, white space runs as one blank.
std::string visible_text(const std::string& html) {
  std::string text = std::regex_replace(html, std::regex("<[^>]*>"), " ");
  for (const auto& [entity, c] : std::vector<std::pair<std::string, std::string>>{
           {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&#96;", "`"}, {"&amp;", "&"}}) {
    for (size_t at; (at = text.find(entity)) != std::string::npos;) text.replace(at, entity.size(), c);
  }
  return std::regex_replace(text, std::regex("\\s+"), " ");
}

TEST_F(Exports, WordDocumentOpensInLibreOfficeWithEveryStepAndOnePictureEach) {
  const auto made = pipeline({"export", session.path().string(), "--format", "docx"});
  ASSERT_EQ(made.status, 0) << made.err;
  const fs::path docx = guides() / "Add a contact — “quickly”.docx";
  ASSERT_TRUE(fs::exists(docx)) << made.out;
  EXPECT_TRUE(fs::exists(session.path() / "guide.docx"));

  const auto converted = run({"soffice", "--headless", "-env:UserInstallation=file://" + (work.path() / "lo").string(),
                              "--convert-to", "pdf", "--outdir", work.path().string(), docx.string()});
  const fs::path pdf = work.path() / "Add a contact — “quickly”.pdf";
  ASSERT_TRUE(fs::exists(pdf)) << converted.out << converted.err;
  const std::string text = run({"pdftotext", "-enc", "UTF-8", pdf.string(), "-"}).out;
  const std::string flat = std::regex_replace(text, std::regex("\\s+"), " ");
  // The printed text holds what the machine's fonts can draw (no Chinese ones here); the
  // document's own text is checked whole below.
  for (const std::string& expected :
       {std::string("Add a contact — “quickly”"), std::string("Make a new contact card."),
        std::string("When to use this: When a customer calls."), std::string("1. Open Contacts"),
        std::string("Save <b>\"now\"</b> & *fast* _here_ [x](y) `code` \\ é"),
        std::string("2. # Not a heading"), std::string("1. not a list - nor this > nor a quote"),
        std::string("Tip: Press Tab to move on."), std::string("3. Save"), std::string("4. Done"),
        std::string("You are done.")}) {
    EXPECT_NE(flat.find(expected), std::string::npos) << "missing: " << expected << "\nin: " << flat;
  }
  run({"soffice", "--headless", "-env:UserInstallation=file://" + (work.path() / "lo").string(), "--convert-to",
       "txt:Text (encoded):UTF8", "--outdir", work.path().string(), docx.string()});
  const std::string plain = test::read_file(work.path() / "Add a contact — “quickly”.txt");
  EXPECT_NE(plain.find(ODD), std::string::npos) << plain;
  const std::string images = run({"pdfimages", "-list", pdf.string()}).out;
  EXPECT_EQ(std::count(images.begin(), images.end(), '\n') - 2, 4)
      << "one picture for each pictured step, and the wide one's close-up\n" << images;
}

TEST_F(Exports, MarkdownRendersWithItsPicturesAndTheTextAsTyped) {
  ASSERT_EQ(pipeline({"export", session.path().string(), "--format", "md"}).status, 0);
  const fs::path md = guides() / "Add a contact — “quickly”.md";
  ASSERT_TRUE(fs::exists(md));
  const std::string html = run({"markdown", md.string()}).out;
  // Every picture link resolves beside the file, and nothing the author typed became markup.
  const std::regex image("<img src=\"([^\"]+)\"");
  int pictures = 0;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), image); it != std::sregex_iterator(); ++it, ++pictures) {
    std::string link = (*it)[1];
    for (size_t at; (at = link.find('%')) != std::string::npos;)
      link.replace(at, 3, 1, char(std::stoi(link.substr(at + 1, 2), nullptr, 16)));
    EXPECT_TRUE(fs::exists(md.parent_path() / link)) << link;
  }
  EXPECT_EQ(pictures, 4) << "and the wide one's close-up";
  EXPECT_NE(html.find("step_03_zoom.jpg"), std::string::npos);
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  EXPECT_EQ(html.find("<em>"), std::string::npos);
  EXPECT_EQ(html.find("<ol>"), std::string::npos);
  EXPECT_EQ(html.find("<h1>"), html.rfind("<h1>")) << "one title";
  const std::string text = visible_text(html);
  for (const std::string& expected : {ODD, std::string("# Not a heading"), std::string("1. not a list - nor this > nor a quote"),
                                      std::string("Tip: Press Tab to move on.")}) {
    EXPECT_NE(text.find(expected), std::string::npos) << "missing: " << expected << "\nin: " << text;
  }

  // The rendered page with its pictures, as a reader opens it.
  const fs::path page = md.parent_path() / "rendered.html";
  std::ofstream(page) << "<!doctype html><meta charset=\"utf-8\"><body style=\"width:700px\">" << html;
  const fs::path shot = fs::path(STEPQUILL_SCREENSHOTS) / "markdown_export.png";
  fs::create_directories(shot.parent_path());
  fs::remove(shot);
  run({"chromium", "--headless=new", "--disable-gpu", "--no-first-run", "--no-sandbox",
       "--user-data-dir=" + (work.path() / "chrome").string(), "--window-size=760,2400",
       "--screenshot=" + shot.string(), "file://" + markdown_link_path(page.string())});
  const auto picture = decode_image(test::read_file(shot));
  ASSERT_TRUE(picture) << "no screenshot";
  // The three pictures are flat red, green and blue: each shows in the screenshot.
  int seen[3] = {0, 0, 0};
  for (size_t p = 0; p < picture->pixels.size(); p += 3) {
    const uint8_t* px = &picture->pixels[p];
    for (int c = 0; c < 3; ++c) seen[c] += px[c] > 200 && px[(c + 1) % 3] < 40 && px[(c + 2) % 3] < 40;
  }
  for (int c = 0; c < 3; ++c) EXPECT_GT(seen[c], 10000) << "picture " << c + 1 << " is not shown";

  // The one-file form carries its pictures inside.
  ASSERT_EQ(pipeline({"export", session.path().string(), "--format", "md", "--inline"}).status, 0);
  const std::string single = test::read_file(guides() / "Add a contact — “quickly” (one file).md");
  EXPECT_EQ(std::count(single.begin(), single.end(), '!'), 4 + 0) << "four pictures, every other ! escaped";
  EXPECT_NE(single.find("](data:image/jpeg;base64,"), std::string::npos);
}

TEST_F(Exports, UsageAndARefusedGuide) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"export", session.path().string()}, {"export", session.path().string(), "--format", "pdf"},
           {"export", session.path().string(), "--format", "docx", "--inline"}, {"export"}}) {
    const auto made = pipeline(args);
    EXPECT_EQ(made.status, 2);
    EXPECT_EQ(made.out.rfind("usage: pipeline export", 0), 0u) << made.out;
  }
  session.write("guide.json", "[]");
  const auto refused = pipeline({"export", session.path().string(), "--format", "docx"});
  EXPECT_NE(refused.out.find("\"ok\": false"), std::string::npos);
  EXPECT_FALSE(fs::exists(guides())) << "nothing written for a guide that cannot be used";
}

}  // namespace
}  // namespace stepquill
