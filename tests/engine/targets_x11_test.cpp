// The control under each click from the accessibility tree, on a private X server and a
// private session bus (run through with_a11y_bus.sh): a GTK window of ours, clicked by
// xdotool while the engine records.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "engine/capture_engine.h"
#include "pipeline/image/image.h"
#include "pipeline/steps.h"
#include "pipeline/targets.h"
#include "platform/accessibility.h"
#include "platform/desktop.h"
#include "tests/support/event_lines.h"
#include "tests/support/run_program.h"
#include "pipeline/session/text.h"
#include "tests/support/temp_dir.h"

namespace stepquill {
namespace {

// A field of a record's target, or null when the record has none: a click whose lookup ran
// out of time fails its checks instead of ending the test program.
Json target_field(const Json& record, const char* key) {
  const auto target = record.find("target");
  return target != record.end() && target->is_object() ? target->value(key, Json()) : Json();
}

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Accessibility : public ::testing::Test {
 protected:
  std::unique_ptr<test::PrivateXServer> x;
  test::TempDir sessions, scratch;
  Settings cfg = Settings(Json{{"capture_video", false}});
  std::unique_ptr<CaptureEngine> engine;
  std::unique_ptr<test::Background> form;

  void SetUp() override {
    if (!getenv("STEPQUILL_TEST_A11Y")) GTEST_SKIP() << "needs a private session bus: run through with_a11y_bus.sh";
    x = std::make_unique<test::PrivateXServer>();
    engine = std::make_unique<CaptureEngine>(cfg, sessions.path(), EngineCallbacks{}, platform::make_input_listener(),
                                             [] { return platform::open_screen_grabber(); }, &ActiveClock::Clock::now,
                                             &platform::open_default_input, &platform::make_element_locator);
    // Long enough that a loaded machine never makes an answer late; a stopped program
    // still never answers.
    engine->set_lookup_budget(3s);
    engine->start_listeners();
  }
  void TearDown() override {
    if (form) kill(form->pid(), SIGCONT);
    form.reset();
    engine.reset();
    x.reset();
  }

  // Starts the form and waits until its tree answers at the point.
  void start_form(int64_t x_px, int64_t y_px) {
    const fs::path out = scratch.path() / "form.out";
    form = std::make_unique<test::Background>(std::vector<std::string>{STEPQUILL_A11Y_FORM}, out.string());
    auto locator = platform::make_element_locator();
    for (int i = 0; i < 200; ++i) {
      if (test::read_file(out).find("ready") != std::string::npos) {
        if (const auto window = locator->window_at(x_px, y_px)) {
          if (locator->element_at(x_px, y_px, *window, 500ms).element) return;
        }
      }
      std::this_thread::sleep_for(50ms);
    }
    FAIL() << "the form never showed its tree: " << test::read_file(out);
  }

  static void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/xdotool");
    const auto run = test::run_program(args);
    ASSERT_EQ(run.status, 0) << run.err;
  }
  void click_at(int x_px, int y_px) { xdotool({"mousemove", std::to_string(x_px), std::to_string(y_px), "click", "1"}); }

  std::vector<Json> wait_for_lines(size_t count) {
    return test::wait_for_event_lines(engine->session_dir() / "events.jsonl", count);
  }
};

TEST_F(Accessibility, EachClickNamesItsControl) {
  engine->start_session("GTK form");  // switches accessibility on
  start_form(300, 35);
  const struct {
    const char* what;
    int x, y;
    const char* role;  // "" : nothing usable
    const char* name;
  } cases[] = {
      {"a field by its label", 300, 35, "text", "Full name"},
      {"a password field", 300, 85, "password text", "Password"},
      {"a check box", 250, 135, "check box", "Remember me"},
      {"a labelled button", 220, 188, "push button", "Save contact"},
      {"an icon button by its tooltip", 340, 188, "push button", "Settings"},
      {"the label itself", 60, 35, "label", "Full name"},
      {"a blank area", 520, 320, "", ""},
      {"then a field again", 300, 35, "text", "Full name"},
  };
  for (const auto& c : cases) {
    click_at(c.x, c.y);
    std::this_thread::sleep_for(400ms);  // apart from the debounce interval
  }
  const auto records = wait_for_lines(std::size(cases));
  ASSERT_EQ(records.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Json& r = records[i];
    EXPECT_EQ(r.value("window_title", ""), "Contacts — Test CRM") << cases[i].what;
    if (!*cases[i].role) {
      const std::string role = r.contains("target") ? r["target"].value("role", "") : "";
      EXPECT_TRUE(role.empty() || role == "filler" || role == "panel" || role == "frame") << cases[i].what << ": " << r.dump();
      continue;
    }
    ASSERT_TRUE(r.contains("target")) << cases[i].what << ": " << r.dump();
    EXPECT_EQ(target_field(r, "role"), cases[i].role) << cases[i].what;
    EXPECT_EQ(target_field(r, "name"), cases[i].name) << cases[i].what;
    EXPECT_EQ(target_field(r, "window"), "Contacts — Test CRM") << cases[i].what;
  }
  engine->stop_session();
}

TEST_F(Accessibility, PasswordTypingAndAStoppedProgram) {
  engine->start_session("GTK password");
  start_form(300, 85);
  click_at(300, 85);
  xdotool({"type", "--delay", "20", "hunter2!"});
  xdotool({"key", "Tab"});
  std::this_thread::sleep_for(400ms);
  // A stopped program answers nothing: the click is recorded all the same, within the
  // lookup's time-out, with its window from the X server but no target.
  kill(form->pid(), SIGSTOP);
  click_at(220, 188);
  const auto records = wait_for_lines(4);
  kill(form->pid(), SIGCONT);
  engine->stop_session();
  ASSERT_EQ(records.size(), 4u);
  std::string all;
  for (const Json& r : records) all += r.dump() + "\n";
  EXPECT_EQ(target_field(records[0], "role"), "password text") << all;
  EXPECT_EQ(records[1].value("text", ""), "[hidden]") << all;
  EXPECT_EQ(records[2].value("special", ""), "Tab") << all;
  EXPECT_EQ(records[3].value("kind", ""), "click") << all;
  EXPECT_FALSE(records[3].contains("target")) << all;
  EXPECT_EQ(records[3].value("window_title", ""), "Contacts — Test CRM") << all;
  EXPECT_EQ(test::read_file(engine->session_dir() / "events.jsonl").find("hunter"), std::string::npos);
}

// A press on the spot where the pointer rested takes the answer looked up meanwhile: it
// names the control as it was before the press, and needs nothing of the program then.
TEST_F(Accessibility, TheRestingPointerNamesTheControlBeforeThePress) {
  engine->start_session("GTK resting pointer");
  start_form(220, 238);
  const TargetLookup& lookup = *engine->_target_lookup();
  const struct {
    const char* what;
    int x, y;
    bool stop_program;  // stopped once the pointer has rested
    const char* role;
    const char* name;
  } cases[] = {
      {"a button that renames itself when pressed", 220, 238, false, "push button", "Send invitation"},
      {"a field of a program stopped after the rest", 300, 35, true, "text", "Full name"},
  };
  for (const auto& c : cases) {
    xdotool({"mousemove", std::to_string(c.x), std::to_string(c.y)});
    while (!lookup.has_answer_ahead(c.x, c.y)) std::this_thread::sleep_for(10ms);
    if (c.stop_program) kill(form->pid(), SIGSTOP);
    xdotool({"click", "1"});
    std::this_thread::sleep_for(400ms);  // apart from the debounce interval
  }
  const auto records = wait_for_lines(std::size(cases));
  kill(form->pid(), SIGCONT);
  engine->stop_session();
  ASSERT_EQ(records.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_TRUE(records[i].contains("target")) << cases[i].what << ": " << records[i].dump();
    EXPECT_EQ(target_field(records[i], "role"), cases[i].role) << cases[i].what;
    EXPECT_EQ(target_field(records[i], "name"), cases[i].name) << cases[i].what;
  }
  EXPECT_EQ(lookup.answered_ahead(), int64_t(std::size(cases)));
}

// libatspi is one per process and not safe on two threads at once: locators made and
// asked on several threads together, beside the engine's own lookup thread, all get their
// answers and the process lives.
TEST_F(Accessibility, LocatorsOnSeveralThreadsAtOnce) {
  engine->start_session("GTK threads");
  start_form(300, 35);
  xdotool({"mousemove", "220", "188"});  // the engine's thread looks ahead meanwhile
  const struct {
    int x, y;
    const char* name;
  } points[] = {{300, 35, "Full name"}, {300, 85, "Password"}, {250, 135, "Remember me"}, {220, 188, "Save contact"}};
  constexpr int ROUNDS = 15;
  std::atomic<int> waiting{int(std::size(points))};
  std::vector<std::string> wrong(std::size(points));
  std::vector<std::thread> threads;
  for (size_t t = 0; t < std::size(points); ++t) {
    threads.emplace_back([&, t] {
      for (waiting.fetch_sub(1); waiting.load() > 0;) std::this_thread::yield();  // all start together
      auto locator = platform::make_element_locator();
      const auto& p = points[t];
      for (int round = 0; round < ROUNDS; ++round) {
        const auto window = locator->window_at(p.x, p.y);
        const auto answer = window ? locator->element_at(p.x, p.y, *window, 3000ms) : platform::ElementAnswer{};
        const std::string name = answer.element ? answer.element->name : "(nothing)";
        if (name != p.name) wrong[t] += "round " + std::to_string(round) + ": " + name + "; ";
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (size_t t = 0; t < std::size(points); ++t) EXPECT_EQ(wrong[t], "") << points[t].name;
  engine->stop_session();
}

// Chromium shows its pages' trees only when started with --force-renderer-accessibility;
// without it the screenshot names the controls at build time.
class Browser : public Accessibility {
 protected:
  int left = 0, top = 0;  // where the page's corner lies on the screen

  void start_browser(bool with_tree) {
    // Its socket folder goes in the test's own temporary folder, as a killed browser leaves it.
    std::vector<std::string> argv = {"/usr/bin/env", "TMPDIR=" + scratch.path().string(), "/usr/bin/chromium", "--no-sandbox", "--no-first-run", "--disable-gpu",
                                     "--ozone-platform=x11", "--password-store=basic",
                                     "--user-data-dir=" + (scratch.path() / "profile").string(),
                                     "--window-position=0,0", "--window-size=900,600",
                                     "--app=file://" STEPQUILL_TEST_FIXTURES "/a11y_form.html"};
    if (with_tree) argv.insert(argv.begin() + 3, "--force-renderer-accessibility");
    form = std::make_unique<test::Background>(argv, (scratch.path() / "chromium.out").string());
    // The page is up when its magenta corner shows.
    auto grabber = platform::open_screen_grabber();
    for (int i = 0; i < 400; ++i) {
      const platform::Rect area{0, 0, 1000, 700};
      const std::vector<uint8_t> rgb = grabber->grab(area);
      for (size_t p = 0; p + 2 < rgb.size(); p += 3) {
        if (rgb[p] == 255 && rgb[p + 1] == 0 && rgb[p + 2] == 255) {
          left = int(p / 3 % 1000), top = int(p / 3 / 1000);
          std::this_thread::sleep_for(500ms);  // the rest of the page
          return;
        }
      }
      std::this_thread::sleep_for(50ms);
    }
    FAIL() << "the page never showed: " << test::read_file(scratch.path() / "chromium.out");
  }
  void wait_for_tree(int x_px, int y_px) {
    auto locator = platform::make_element_locator();
    for (int i = 0; i < 200; ++i) {
      if (const auto window = locator->window_at(x_px, y_px)) {
        const auto answer = locator->element_at(x_px, y_px, *window, 500ms);
        if (answer.element && answer.element->role == "push button") return;
      }
      std::this_thread::sleep_for(50ms);
    }
    FAIL() << "the page's tree never answered";
  }
};

TEST_F(Browser, WithTheFlagThePageNamesItsControls) {
  engine->start_session("Chromium");
  start_browser(true);
  wait_for_tree(left + 120, top + 160);
  const struct {
    const char* what;
    int x, y;
    const char* role;
    const char* name;
  } cases[] = {
      {"a button", 120, 160, "push button", "Save contact"},
      {"a field by its label", 240, 82, "entry", "Full name"},
      {"a link's text", 275, 160, "link", "Help"},
  };
  for (const auto& c : cases) {
    click_at(left + c.x, top + c.y);
    std::this_thread::sleep_for(400ms);
  }
  const auto records = wait_for_lines(std::size(cases));
  engine->stop_session();
  ASSERT_EQ(records.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_TRUE(records[i].contains("target")) << cases[i].what << ": " << records[i].dump();
    EXPECT_EQ(target_field(records[i], "role"), cases[i].role) << cases[i].what;
    EXPECT_EQ(target_field(records[i], "name"), cases[i].name) << cases[i].what;
    EXPECT_EQ(target_field(records[i], "document"), "New contact") << cases[i].what;
  }
}

TEST_F(Browser, WithoutTheFlagTheScreenshotNamesThem) {
  std::vector<std::string> warnings;
  std::mutex warning_lock;
  engine = std::make_unique<CaptureEngine>(
      cfg, sessions.path(),
      EngineCallbacks{{}, [&](const std::string& w) {
                        std::lock_guard<std::mutex> hold(warning_lock);
                        warnings.push_back(w);
                      }, {}},
      platform::make_input_listener(), [] { return platform::open_screen_grabber(); }, &ActiveClock::Clock::now,
      &platform::open_default_input, &platform::make_element_locator);
  engine->set_lookup_budget(3s);
  engine->start_listeners();
  const fs::path dir = engine->start_session("Chromium without a tree");
  start_browser(false);
  click_at(left + 120, top + 160);
  std::this_thread::sleep_for(400ms);
  click_at(left + 240, top + 82);
  std::this_thread::sleep_for(400ms);
  wait_for_lines(2);
  engine->stop_session();
  std::vector<Step> steps = assemble_steps(dir, {}, [](const std::string&) {}).steps;
  ASSERT_EQ(steps.size(), 2u);
  for (const Step& step : steps) EXPECT_FALSE(usable_target(step.target)) << step.target.dump();
  find_targets_in_screenshots(dir, steps);
  EXPECT_EQ(string_member(steps[0].target, "name"), "Save contact");
  EXPECT_EQ(string_member(steps[1].target, "name"), "Full name");
  EXPECT_EQ(string_member(steps[1].target, "source"), "ocr");
  std::lock_guard<std::mutex> hold(warning_lock);
  EXPECT_EQ(warnings.size(), 1u) << "said once that the browser shows no tree";
}

}  // namespace
}  // namespace stepquill
