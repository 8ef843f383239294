// Printing with a real Chromium, and with small scripts standing in for browsers that
// misbehave.
#include "pipeline/pdf.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include "pipeline/build.h"
#include "pipeline/image/image.h"
#include "pipeline/render.h"
#include "platform/system.h"
#include "tests/support/run_program.h"
#include "tests/support/stripes.h"
#include "tests/support/temp_dir.h"

namespace stepquill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* EXAMPLE = STEPQUILL_EXAMPLES "/20261214_101502_add-a-new-contact";

class Pdf : public ::testing::Test {
 protected:
  test::TempDir home;
  test::TempDir temp;  // the browser profile lands here
  test::TempDir resources;
  test::TempDir session;
  test::ScopedEnv home_env{"HOME", home.path().c_str()};
  test::ScopedEnv tmp_env{"TMPDIR", temp.path().c_str()};
  test::ScopedEnv resources_env{"STEPQUILL_RESOURCE_DIR", resources.path().c_str()};
  test::ScopedEnv appdata_env{"APPDATA", home.path().c_str()};
  test::ScopedEnv key_env{"ANTHROPIC_API_KEY", nullptr};
  test::ScopedEnv bus_env{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/stepquill-test-bus"};
  std::vector<std::string> messages;
  fs::path html;

  void SetUp() override { html = session.write("guide.html", "<html><body>hello</body></html>"); }

  // A stand-in browser: a shell script that gets the real browser's arguments.
  fs::path fake_browser(const std::string& body) {
    const fs::path script = temp.write("bin/browser", "#!/bin/sh\n" + body + "\n");
    fs::permissions(script, fs::perms::owner_all);
    return script;
  }
  // The script's way to the output file named by --print-to-pdf=.
  static constexpr const char* OUTPUT =
      "for a in \"$@\"; do case \"$a\" in --print-to-pdf=*) out=\"${a#--print-to-pdf=}\";; esac; done";

  std::optional<fs::path> print(const Json& settings, std::chrono::milliseconds limit = PRINT_TIME_LIMIT) {
    return print_pdf(html, Settings(settings), [this](const std::string& m) { messages.push_back(m); }, limit);
  }

  // What a print left in the temporary folder (the browser profile, or what the browser
  // made beside it, such as Chromium's socket folder); the stand-in browsers' own folder aside.
  std::string left_in_temp() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp.path())) {
      if (entry.path().filename() != "bin") names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    std::string listed;
    for (const auto& name : names) listed += name + " ";
    return listed;
  }
};

// The browser is given the page by its file: address, which must survive any folder name.
TEST(FileAddress, EncodesEverythingButPlainCharacters) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/home/me/guide.html", "file:///home/me/guide.html"},
      {"/tmp/My Guides/guide.html", "file:///tmp/My%20Guides/guide.html"},
      {"/home/Zoë/O'Brien/Стартап.html",
       "file:///home/Zo%C3%AB/O%27Brien/%D0%A1%D1%82%D0%B0%D1%80%D1%82%D0%B0%D0%BF.html"},
      {"/a#b/100%.html?x", "file:///a%23b/100%25.html%3Fx"},
  };
  for (const auto& [path, uri] : cases) EXPECT_EQ(platform::file_uri(path), uri) << path;
}

TEST_F(Pdf, ExampleGuidePrintsWithChromium) {
  resources.write("config.json", "{}");
  fs::copy(EXAMPLE, session.path() / "example", fs::copy_options::recursive);
  const BuildResult result =
      process_session(session.path() / "example", [this](const std::string& m) { messages.push_back(m); });
  ASSERT_TRUE(result.ok);
  ASSERT_TRUE(result.pdf) << "messages: " << messages.back();
  EXPECT_EQ(*result.pdf, (session.path() / "example" / "guide.pdf").string());
  EXPECT_EQ(result.shared, (home.path() / "Stepquill Guides" / "Add a new contact.pdf").string());
  EXPECT_EQ(test::read_file(*result.pdf), test::read_file(*result.shared));
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Rendering the PDF…"), messages.end());

  const auto info = test::run_program({"/usr/bin/pdfinfo", *result.pdf});
  EXPECT_NE(info.out.find("Pages:"), std::string::npos) << info.err;
  const auto text = test::run_program({"/usr/bin/pdftotext", *result.pdf, "-"});
  EXPECT_NE(text.out.find("Add a new contact"), std::string::npos);
  EXPECT_NE(text.out.find("Type '[hidden]' into Temporary portal password"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Click Save contact"), std::string::npos) << "the control's name, in bold";
  EXPECT_EQ(text.out.find("Welcome2Portal"), std::string::npos);
  EXPECT_NE(text.out.find("Made with Stepquill"), std::string::npos);
  EXPECT_FALSE(fs::exists(session.path() / "example" / "guide.building.pdf"));
  EXPECT_EQ(left_in_temp(), "");
}

TEST_F(Pdf, ABlurSavedInTheEditorIsBlurredInThePrintedPicture) {
  resources.write("config.json", "{}");
  RgbImage shot(640, 360);
  std::fill(shot.pixels.begin(), shot.pixels.end(), 180);
  for (int y = 180; y < 360; ++y)
    for (int x = 320; x < 640; ++x) std::fill_n(shot.at(x, y), 3, uint8_t((x / 2 + y / 3) % 2 ? 255 : 0));
  session.write("s/shots/0001.png", encode_png(shot));
  session.write("s/events.jsonl", R"({"t": 1.0, "kind": "click", "button": "left", "x": 40, "y": 40, "shot": "shots/0001.png"})"
                                  "\n");
  const auto printed_picture = [&](const std::string& name) {
    const fs::path out = session.path() / name;
    test::run_program({"/usr/bin/pdfimages", "-j", (session.path() / "s" / "guide.pdf").string(), out.string()});
    for (const auto& entry : fs::directory_iterator(session.path())) {
      if (entry.path().filename().string().rfind(name, 0) == 0) return decode_image(test::read_file(entry.path()));
    }
    return std::optional<RgbImage>();
  };
  const Json guide = Json::parse(R"({"title": "T", "steps": [{"action": "a", "source_step": 1}]})");
  const auto quiet = [this](const std::string& m) { messages.push_back(m); };
  ASSERT_TRUE(save_edited_guide(session.path() / "s", guide, {}, quiet).ok);
  const auto plain = printed_picture("plain");
  ASSERT_TRUE(plain) << "no picture in the PDF";
  EXPECT_GT(test::stripes_spread(*plain), 60.0);

  const ImageEdits blur = image_edits_from_json(Json::parse(R"({"steps": {"1": {"blur": [[0.55, 0.5, 1, 1]]}}})"));
  ASSERT_TRUE(save_edited_guide(session.path() / "s", guide, blur, quiet).ok);
  const auto blurred = printed_picture("blurred");
  ASSERT_TRUE(blurred);
  EXPECT_LT(test::stripes_spread(*blurred), 8.0) << "the printed picture shows the stripes";
}

TEST_F(Pdf, MissingBrowserKeepsTheHtml) {
  EXPECT_EQ(print(Json{{"browser", "/nonexistent/a"}, {"browser_fallback", "/nonexistent/b"}}), std::nullopt);
  EXPECT_EQ(messages, std::vector<std::string>{"No Chrome/Edge found for PDF — the HTML guide is still saved."});
  EXPECT_TRUE(fs::exists(html));
}

TEST_F(Pdf, FallbackBrowserPrintsWhenTheFirstIsMissing) {
  const fs::path browser = fake_browser(std::string(OUTPUT) + "\nprintf '%%PDF-1.4 fake' > \"$out\"");
  const auto pdf = print(Json{{"browser", "/nonexistent/a"}, {"browser_fallback", browser.string()}});
  ASSERT_EQ(pdf, session.path() / "guide.pdf");
  EXPECT_EQ(test::read_file(*pdf), "%PDF-1.4 fake");
  EXPECT_EQ(messages, std::vector<std::string>{"Rendering the PDF…"});
  EXPECT_EQ(left_in_temp(), "");
}

TEST_F(Pdf, BrowserThatWritesNothingOrNoPdf) {
  for (const std::string& body : {std::string("exit 0"), std::string(OUTPUT) + "\necho '<html>' > \"$out\""}) {
    session.write("guide.building.pdf", "%PDF left over from an earlier print");
    messages.clear();
    EXPECT_EQ(print(Json{{"browser", fake_browser(body).string()}}), std::nullopt) << body;
    EXPECT_EQ(messages.back(), "PDF render produced no file; HTML guide is still saved.");
    EXPECT_FALSE(fs::exists(session.path() / "guide.pdf"));
    EXPECT_FALSE(fs::exists(session.path() / "guide.building.pdf"));
  }
}

TEST_F(Pdf, BrowserThatHangsIsKilledAtTheLimit) {
  // Like Chromium, it makes a folder in TMPDIR first; killed, it cannot remove it.
  const fs::path browser = fake_browser("mkdir \"$(mktemp -d)/socket\"; sleep 30 & sleep 30");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(print(Json{{"browser", browser.string()}}, 300ms), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].rfind("PDF render failed (", 0), 0u) << messages[1];
  EXPECT_NE(messages[1].find("); HTML guide is still saved."), std::string::npos) << messages[1];
  EXPECT_EQ(left_in_temp(), "");
}

// A printer killed mid-print leaves its profile; the next print removes it once it is old.
TEST_F(Pdf, AProfileLeftByAKilledPrinterGoesOnceItIsOld) {
  const fs::path old_profile = temp.write("pb_chrome_old/Default/Preferences", "{}").parent_path().parent_path();
  const fs::path recent_profile = temp.write("pb_chrome_recent/Default/Preferences", "{}").parent_path().parent_path();
  const fs::path other = temp.write("someone_else/file", "").parent_path();
  fs::last_write_time(old_profile, fs::file_time_type::clock::now() - std::chrono::hours(2));
  fs::last_write_time(other, fs::file_time_type::clock::now() - std::chrono::hours(2));
  const fs::path browser = fake_browser(std::string(OUTPUT) + "\nprintf '%%PDF-1.4 fake' > \"$out\"");
  ASSERT_TRUE(print(Json{{"browser", browser.string()}}));
  EXPECT_EQ(left_in_temp(), "pb_chrome_recent someone_else ") << "a print under way elsewhere keeps its profile";
}

// A printer killed mid-print (the window closed by a logout, the build killed) takes its
// browser with it, rather than leave it printing for nobody.
TEST_F(Pdf, TheBrowserEndsWithAKilledPrinter) {
  const fs::path pid_file = temp.path() / "bin" / "browser.pid";
  const fs::path browser = fake_browser("echo $$ > \"" + pid_file.string() + "\"; exec sleep 60");
  const pid_t printer = fork();
  ASSERT_GE(printer, 0);
  if (printer == 0) _exit(print(Json{{"browser", browser.string()}}, 120s) ? 0 : 1);
  const auto alive = [](pid_t pid) {
    // An ended child waits as a zombie until someone reaps it: that counts as ended.
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t state = stat.rfind(") ");
    return state != std::string::npos && stat[state + 2] != 'Z' && stat[state + 2] != 'X';
  };
  pid_t browser_pid = 0;
  for (int i = 0; i < 2000 && browser_pid == 0; ++i) {
    std::this_thread::sleep_for(10ms);
    if (fs::exists(pid_file)) std::istringstream(test::read_file(pid_file)) >> browser_pid;
  }
  ASSERT_GT(browser_pid, 0) << "the browser never started";
  kill(printer, SIGKILL);
  waitpid(printer, nullptr, 0);
  bool ended = false;
  for (int i = 0; i < 1000 && !(ended = !alive(browser_pid)); ++i) std::this_thread::sleep_for(10ms);
  if (!ended) kill(browser_pid, SIGKILL);
  EXPECT_TRUE(ended) << "the browser outlived the printer";
}

TEST_F(Pdf, BrowserThatCannotStart) {
  const fs::path not_runnable = temp.write("bin/not-runnable", "no execute bit");
  fs::permissions(not_runnable, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(print(Json{{"browser", not_runnable.string()}}), std::nullopt);
  EXPECT_EQ(messages.back().rfind("PDF render failed (", 0), 0u) << messages.back();
}

TEST_F(Pdf, OpenGuidePdfGetsTheUpdatedName) {
  const fs::path browser = fake_browser(std::string(OUTPUT) + "\nprintf '%%PDF new' > \"$out\"");
  session.write("guide.pdf/held", "");  // cannot be replaced by a file
  const auto pdf = print(Json{{"browser", browser.string()}});
  EXPECT_EQ(pdf, session.path() / "guide_updated.pdf");
  EXPECT_EQ(messages.back(),
            "Your guide.pdf was open, so I saved the updated one as guide_updated.pdf — close the old "
            "PDF (or just open guide_updated.pdf).");

  fs::remove(session.path() / "guide_updated.pdf");
  session.write("guide_updated.pdf/held", "");
  messages.clear();
  EXPECT_EQ(print(Json{{"browser", browser.string()}}), session.path() / "guide.building.pdf");
  EXPECT_EQ(messages.back(), "Couldn't write the PDF (is it open?). Close it and try again.");
}

}  // namespace
}  // namespace stepquill
