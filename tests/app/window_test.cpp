// The real stepquill under a private X server with a window manager and a private sound
// server: where its window appears, that it records around itself, and how it closes.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "pipeline/session/json_io.h"
#include "platform/secret_store.h"
#include "tests/llm/fake_servers.h"
#include "tests/support/run_program.h"
#include "tests/support/sound_server.h"
#include "tests/support/temp_dir.h"

namespace stepquill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Geometry {
  int64_t x = 0, y = 0, width = 0, height = 0;
};

class KeyringDialogCheck;

class HostWindow : public ::testing::Test {
  friend class KeyringDialogCheck;

 protected:
  test::PrivateXServer x;
  test::PrivateSoundServer sound;
  test::TempDir resources, app, home;
  std::unique_ptr<test::Background> window_manager, host;
  std::string window_id;

  void SetUp() override {
    window_manager = std::make_unique<test::Background>(std::vector<std::string>{"openbox"});
    resources.write("config.json", R"({"capture_video": false, "browser": "/nonexistent/chromium"})");
    const fs::path source = fs::path(STEPQUILL_EXAMPLES).parent_path();
    fs::create_directory_symlink(source / "ui", resources.path() / "ui");
    fs::create_directory_symlink(source / "assets", resources.path() / "assets");
    std::this_thread::sleep_for(300ms);  // the window manager takes the screen
  }

  void start_host(const std::vector<std::string>& extra_env = {}) {
    std::vector<std::pair<std::string, std::string>> env{
        {"STEPQUILL_RESOURCE_DIR", resources.path()}, {"STEPQUILL_APP_DIR", app.path()},
        {"HOME", home.path()}, {"XDG_CONFIG_HOME", home.path() / "config"}, {"XDG_DATA_HOME", home.path() / "data"},
        {"XDG_CACHE_HOME", home.path() / "cache"}, {"ANTHROPIC_API_KEY", ""},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}, {"NO_AT_BRIDGE", "1"}};
    for (const std::string& entry : extra_env) env.emplace_back(entry.substr(0, entry.find('=')), entry.substr(entry.find('=') + 1));
    for (const auto& [name, value] : env) scoped_.push_back(std::make_unique<test::ScopedEnv>(name.c_str(), value.c_str()));
    // A steady caret, so that a window whose page has taken every key looks the same twice.
    home.write("config/gtk-3.0/settings.ini", "[Settings]\ngtk-cursor-blink = false\n");
    host = std::make_unique<test::Background>(std::vector<std::string>{STEPQUILL_HOST_PROGRAM},
                                              (home.path() / "host.log").string());
  }

  // The host window once it is visible. Debian's xdotool ends its search with BadWindow
  // when any window goes away while it looks (the web view makes and drops a few while
  // it starts), so the search is asked again until the window is there.
  Geometry wait_for_window() {
    std::string last_error;
    eventually([&] {
      const auto run = test::run_program({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Stepquill$"});
      std::istringstream ids(run.out);
      ids >> window_id;
      last_error = run.err;
      return !window_id.empty();
    }, 30s);
    if (window_id.empty())
      ADD_FAILURE() << "no visible window: " << last_error << test::read_file(home.path() / "host.log");
    return wait_for_window_to_settle();
  }
  // The window manager may map a window a moment before it takes its place: the geometry
  // of `window_id` counts once two reads a little apart agree.
  Geometry wait_for_window_to_settle() {
    Geometry g = geometry();
    for (int i = 0; i < 40; ++i) {
      std::this_thread::sleep_for(250ms);
      const Geometry now = geometry();
      if (now.x == g.x && now.y == g.y && now.width == g.width && now.height == g.height) break;
      g = now;
    }
    return g;
  }
  Geometry geometry() {
    Geometry g;
    const auto run = test::run_program({"/usr/bin/xdotool", "getwindowgeometry", "--shell", window_id});
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      const auto value = [&](const char* key) { return std::stoll(line.substr(std::string(key).size())); };
      if (line.rfind("X=", 0) == 0) g.x = value("X=");
      if (line.rfind("Y=", 0) == 0) g.y = value("Y=");
      if (line.rfind("WIDTH=", 0) == 0) g.width = value("WIDTH=");
      if (line.rfind("HEIGHT=", 0) == 0) g.height = value("HEIGHT=");
    }
    return g;
  }
  void screenshot(const Geometry& g, const std::string& name) {
    std::this_thread::sleep_for(1500ms);  // a window just shown paints a moment later
    const fs::path out = fs::path(STEPQUILL_SCREENSHOTS) / (name + ".png");
    fs::create_directories(out.parent_path());
    test::run_program({"/usr/bin/ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size",
                       std::to_string(g.width) + "x" + std::to_string(g.height), "-i",
                       x.display() + "+" + std::to_string(g.x) + "," + std::to_string(g.y), "-frames:v", "1",
                       out.string()});
  }
  // The window's pixels now, as PNG bytes.
  std::string grab(const Geometry& g) {
    return test::run_program({"/usr/bin/ffmpeg", "-loglevel", "error", "-f", "x11grab", "-video_size",
                              std::to_string(g.width) + "x" + std::to_string(g.height), "-i",
                              x.display() + "+" + std::to_string(g.x) + "," + std::to_string(g.y), "-frames:v", "1",
                              "-f", "image2pipe", "-vcodec", "png", "-"})
        .out;
  }
  // Waits until what was typed has reached the page: the window looks different from
  // `before` and the same in two grabs in a row (the web view paints keys a moment after
  // the X server has them). Gives up quietly after a while, for a caret that blinks.
  void wait_until_painted(const Geometry& g, const std::string& before) {
    std::string last;
    for (int i = 0; i < 60; ++i) {
      std::this_thread::sleep_for(250ms);
      const std::string now = grab(g);
      if (now != before && now == last) return;
      last = now;
    }
  }
  static void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/xdotool");
    ASSERT_EQ(test::run_program(args).status, 0);
  }
  fs::path session() const {
    for (const auto& entry : fs::directory_iterator(app.path() / "sessions")) return entry.path();
    return {};
  }
  template <typename Condition>
  static bool eventually(Condition condition, std::chrono::seconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

 private:
  std::vector<std::unique_ptr<test::ScopedEnv>> scoped_;
};

TEST_F(HostWindow, AppearsAtTheTopRightAndRecordsAroundItself) {
  start_host();
  const Geometry g = wait_for_window();
  // The left monitor of the private server is the primary one: 1920 wide, no panels.
  EXPECT_EQ(g.width, 400);
  EXPECT_EQ(g.x + g.width, 1920 - 14);
  EXPECT_EQ(g.y, 54);
  EXPECT_GT(g.height, 150);
  screenshot(g, "window_idle");

  // The title field has the focus; the toggle hotkey reads the title from the page.
  xdotool({"windowactivate", "--sync", window_id});
  std::this_thread::sleep_for(300ms);  // the web view takes the keyboard focus after the window
  const std::string before_typing = grab(g);
  xdotool({"type", "--delay", "20", "Window road"});
  wait_until_painted(g, before_typing);
  xdotool({"key", "ctrl+alt+r"});
  ASSERT_TRUE(eventually([&] { return fs::exists(app.path() / "sessions") && !session().empty(); }));
  const fs::path dir = session();
  EXPECT_EQ(dir.filename().string().substr(15), "_window-road");

  std::this_thread::sleep_for(800ms);
  const Geometry recording = geometry();
  screenshot(recording, "window_recording_start");
  xdotool({"mousemove", std::to_string(recording.x + 60), std::to_string(recording.y + 20), "click", "1"});
  xdotool({"mousemove", "600", "500", "click", "1"});
  std::this_thread::sleep_for(1200ms);
  screenshot(geometry(), "window_recording");
  const fs::path shots = fs::path(STEPQUILL_SCREENSHOTS);
  EXPECT_NE(test::read_file(shots / "window_recording_start.png"), test::read_file(shots / "window_recording.png"))
      << "the time and the step count advance on screen";
  xdotool({"key", "ctrl+alt+r"});
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "guide.json"); }, 180s)) << test::read_file(home.path() / "host.log");
  const std::string events = test::read_file(dir / "events.jsonl");
  EXPECT_EQ(std::count(events.begin(), events.end(), '\n'), 1) << "only the click off the window: " << events;
  EXPECT_NE(events.find("\"x\": 600"), std::string::npos) << events;
  EXPECT_EQ(Json::parse(test::read_file(dir / "meta.json"))["title"], "Window road");
  std::this_thread::sleep_for(500ms);
  const Geometry done = geometry();
  EXPECT_EQ(done.x + done.width, 1920 - 14) << "the right edge stays where it was";
  EXPECT_EQ(done.y, 54) << "and the top";
  screenshot(done, "window_done");
}

// While recording the window is a small bar; minimised, it neither swallows the clicks made
// where it stood nor is its place covered in their pictures.
TEST_F(HostWindow, RecordsAsABarAndMinimisedLeavesItsPlaceToTheTrainer) {
  start_host();
  wait_for_window();
  xdotool({"key", "ctrl+alt+r"});
  ASSERT_TRUE(eventually([&] { return fs::exists(app.path() / "sessions") && !session().empty(); }));
  const fs::path dir = session();
  Geometry bar = geometry();
  ASSERT_TRUE(eventually([&] { return (bar = geometry()).height < 120; }, 20s)) << "a bar, not " << bar.height << " tall";
  screenshot(bar, "window_recording_bar");
  // On the time, away from the buttons: the window's own, not recorded.
  const std::string x = std::to_string(bar.x + 60), y = std::to_string(bar.y + 20);
  xdotool({"mousemove", x, y, "click", "1"});
  xdotool({"windowminimize", "--sync", window_id});
  const auto clicks = [&] {
    const std::string events = test::read_file(dir / "events.jsonl");
    return std::count(events.begin(), events.end(), '\n');
  };
  // The window is forgotten at the ticker's next round; until then a click there is still its.
  ASSERT_TRUE(eventually([&] {
    xdotool({"mousemove", x, y, "click", "1"});
    std::this_thread::sleep_for(400ms);
    return clicks() > 0;
  }, 30s)) << test::read_file(home.path() / "host.log");
  xdotool({"key", "ctrl+alt+r"});
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "guide.json"); }, 180s)) << test::read_file(home.path() / "host.log");
  const std::string events = test::read_file(dir / "events.jsonl");
  const Json first = Json::parse(events.substr(0, events.find('\n')));
  EXPECT_EQ(first["x"], bar.x + 60) << events;
  EXPECT_FALSE(first.contains("host_rect")) << events;
}

// The editor from a finished recording, driven by the keyboard as an author would: a new
// title and one step fewer reach guide.json, the page and the printed PDF.
TEST_F(HostWindow, EditorChangesTheTitleAndDeletesAStep) {
  resources.write("config.json", R"({"capture_video": false})");  // a real browser prints
  start_host();
  wait_for_window();
  xdotool({"windowactivate", "--sync", window_id});
  std::this_thread::sleep_for(300ms);
  const std::string before_typing = grab(geometry());
  xdotool({"type", "--delay", "20", "Edit road"});
  wait_until_painted(geometry(), before_typing);
  xdotool({"key", "ctrl+alt+r"});
  ASSERT_TRUE(eventually([&] { return fs::exists(app.path() / "sessions") && !session().empty(); }));
  const fs::path dir = session();
  std::this_thread::sleep_for(800ms);
  xdotool({"mousemove", "600", "500", "click", "1"});
  std::this_thread::sleep_for(500ms);
  xdotool({"mousemove", "900", "700", "click", "1"});
  std::this_thread::sleep_for(500ms);
  xdotool({"key", "ctrl+alt+r"});
  // The record of the guide is written after its PDF.
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "guide.pdf") && fs::exists(dir / "guide.json"); }, 180s))
      << test::read_file(home.path() / "host.log");
  ASSERT_EQ(Json::parse(test::read_file(dir / "guide.json"))["steps"].size(), 2u);
  std::this_thread::sleep_for(500ms);
  screenshot(geometry(), "window_done_with_editor");

  xdotool({"windowactivate", "--sync", window_id});
  std::this_thread::sleep_for(300ms);
  xdotool({"key", "ctrl+e"});
  // The editor's window takes the guide's title once its page has loaded the guide and
  // focused the title field: keys sent before that are lost, and a busy machine takes seconds.
  std::string editor;
  ASSERT_TRUE(eventually([&] {
    const auto run = test::run_program({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "Edit guide — Edit road$"});
    std::istringstream ids(run.out);
    ids >> editor;
    return !editor.empty();
  }, 90s)) << test::read_file(home.path() / "host.log");
  std::swap(window_id, editor);
  const Geometry framed = geometry();
  EXPECT_GT(framed.width, 600) << "an ordinary, roomy window";
  std::this_thread::sleep_for(500ms);
  xdotool({"windowactivate", "--sync", window_id});
  std::this_thread::sleep_for(300ms);
  xdotool({"key", "ctrl+a"});
  xdotool({"type", "--delay", "20", "Edited by hand"});
  for (int i = 0; i < 3; ++i) xdotool({"key", "Tab"});  // overview, when to use, step 1
  xdotool({"key", "alt+Delete"});
  std::this_thread::sleep_for(300ms);
  screenshot(geometry(), "editor_window");
  const auto pdf_before = fs::last_write_time(dir / "guide.pdf");
  xdotool({"key", "ctrl+s"});
  ASSERT_TRUE(eventually([&] {
    return fs::exists(dir / "guide.pdf") && fs::last_write_time(dir / "guide.pdf") != pdf_before &&
           Json::parse(test::read_file(dir / "guide.json"))["title"] == "Edited by hand";
  }, 120s)) << test::read_file(home.path() / "host.log");
  const Json guide = Json::parse(test::read_file(dir / "guide.json"));
  ASSERT_EQ(guide["steps"].size(), 1u);
  EXPECT_EQ(guide["steps"][0]["source_step"], 2) << "the first step went";
  EXPECT_NE(test::read_file(dir / "guide.html").find("<h1>Edited by hand</h1>"), std::string::npos);
  const std::string text = test::run_program({"/usr/bin/pdftotext", (dir / "guide.pdf").string(), "-"}).out;
  EXPECT_NE(text.find("Edited by hand"), std::string::npos) << text;
  EXPECT_NE(text.find("1 steps"), std::string::npos) << text;
  // The copy into the guides folder comes after the PDF.
  EXPECT_TRUE(eventually([&] { return fs::exists(home.path() / "Stepquill Guides" / "Edited by hand.pdf"); }, 60s))
      << "exported under the new title";
  std::this_thread::sleep_for(800ms);
  screenshot(geometry(), "editor_window_saved");
  std::swap(window_id, editor);
  screenshot(geometry(), "window_after_save");
}

TEST_F(HostWindow, ClosingDuringARecordingAsksAndALogoutStopsItCleanly) {
  start_host();
  wait_for_window();
  xdotool({"key", "ctrl+alt+r"});
  ASSERT_TRUE(eventually([&] { return fs::exists(app.path() / "sessions") && !session().empty(); }));
  const fs::path dir = session();
  std::this_thread::sleep_for(800ms);
  xdotool({"mousemove", "500", "400", "click", "1"});
  std::this_thread::sleep_for(500ms);
  // The close button sits in the card's top right corner, once the window is the recording's bar.
  Geometry now = geometry();
  ASSERT_TRUE(eventually([&] { return (now = geometry()).height < 120; }, 20s)) << now.height;
  xdotool({"mousemove", std::to_string(now.x + now.width - 27), std::to_string(now.y + 23), "click", "1"});
  // The page asks whether to stop and build, discard or keep recording; the recording goes
  // on meanwhile. The window grows by the question.
  ASSERT_TRUE(eventually([&] { return geometry().height > now.height; }, 20s)) << "the question shows";
  EXPECT_TRUE(host->running());
  EXPECT_FALSE(fs::exists(dir / "meta.json"));
  // A logout's hang-up then stops the recording as a stop would, without a build.
  EXPECT_EQ(host->signal_and_wait(SIGHUP), 0);
  EXPECT_TRUE(fs::exists(dir / "events.jsonl"));
  EXPECT_TRUE(fs::exists(dir / "audio.wav")) << "the narration so far is written";
  const Json meta = Json::parse(test::read_file(dir / "meta.json"));
  EXPECT_EQ(meta["n_clicks"], 1);
  EXPECT_FALSE(fs::exists(dir / "guide.json"));
}

TEST_F(HostWindow, SecondStartBringsTheFirstForward) {
  start_host();
  wait_for_window();
  const auto visible = [] {
    return !test::run_program({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Stepquill$"}).out.empty();
  };
  xdotool({"windowminimize", "--sync", window_id});
  ASSERT_TRUE(eventually([&] { return !visible(); }, 10s));
  const auto second = test::run_program({STEPQUILL_HOST_PROGRAM});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.err.find("Stepquill is already running for " + app.path().string() + "; its window is now in front."),
            std::string::npos) << second.err;
  EXPECT_TRUE(eventually(visible, 10s)) << "the first window is shown again";
  EXPECT_TRUE(eventually([&] {
    return test::run_program({"/usr/bin/xdotool", "getactivewindow"}).out.find(window_id) != std::string::npos;
  }, 10s)) << "and active";
  EXPECT_TRUE(host->running()) << "the first goes on";
}

TEST_F(HostWindow, DoubleScale) {
  start_host({"GDK_SCALE=2"});
  const Geometry g = wait_for_window();
  EXPECT_EQ(g.width, 800);
  EXPECT_EQ(g.x + g.width, 1920 - 28);
  EXPECT_EQ(g.y, 108);
  screenshot(g, "window_scale2");
}

// Started from a menu nobody reads the terminal: a config.json that stops the host says so
// in a dialog as well.
TEST_F(HostWindow, ASettingsFileThatStopsTheHostShowsADialog) {
  resources.write("config.json", R"({"video_fps": "ten"})");
  start_host();  // its output goes to a file, not a terminal
  std::string dialog;
  eventually([&] {
    std::istringstream(test::run_program({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Stepquill$"}).out) >>
        dialog;
    return !dialog.empty();
  }, 30s);
  ASSERT_FALSE(dialog.empty()) << test::read_file(home.path() / "host.log");
  EXPECT_TRUE(host->running()) << "the dialog waits for the trainer";
  xdotool({"windowactivate", "--sync", dialog});
  xdotool({"key", "Return"});
  ASSERT_TRUE(eventually([&] { return !host->running(); }, 20s));
  EXPECT_NE(test::read_file(home.path() / "host.log").find("Stepquill cannot start: config.json: \"video_fps\""),
            std::string::npos);
}

// Another page on loopback: it keeps every request, and any page of it that loads calls the
// bridge as a hostile page would.
class OtherSite : public test::LoopbackServer {
 public:
  ~OtherSite() { stop(); }
  OtherSite() {
    server_.Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
      keep(request);
      response.set_content(R"(<script>window.webkit.messageHandlers.host.postMessage({method: "fit", args: [600]});
                              window.webkit.messageHandlers.host.postMessage({method: "start", args: ["Taken over"]});</script>)",
                           "text/html");
    });
    start();
  }
  bool asked_for(const std::string& path) {
    for (const auto& request : received()) {
      if (request.path == path) return true;
    }
    return false;
  }
};

// The host's bridge answers only its own page: the page below tries what a hostile page
// or a slip of the trainer's would do, and reports each answer by loading an image.
TEST_F(HostWindow, TheBridgeAnswersOnlyItsOwnPage) {
  OtherSite site;
  fs::remove(resources.path() / "ui");
  resources.write("ui/index.html", R"(<!doctype html><html><body style="margin:0;background:#345"><script>
    const site = ")" + site.url() + R"(";
    const host = (method, ...args) => window.webkit.messageHandlers.host.postMessage({method, args});
    const report = (what) => { new Image().src = site + "/report/" + what; };
    const answered = (what, call) => call.then(() => report(what + "-answered"), () => report(what + "-refused"));
    (async () => {
      await answered("own", host("fit", 200));
      // The one address change that needs no navigation, and so no policy decision.
      try { history.replaceState(null, "", "?elsewhere"); } catch (error) { report("replace-failed"); }
      await answered("elsewhere", host("fit", 420));
      history.replaceState(null, "", location.pathname);
      await answered("back", host("fit", 200));
      window.location = site + "/navigated.html";
      window.open(site + "/opened.html");
      setTimeout(() => report("still-here"), 1000);
    })();
    </script></body></html>)");
  start_host();
  const Geometry shown = wait_for_window();
  EXPECT_EQ(shown.height, 200);
  const auto asked = [&] {
    std::string paths;
    for (const auto& request : site.received()) paths += request.path + " ";
    return paths;
  };
  ASSERT_TRUE(eventually([&] { return site.asked_for("/report/still-here"); }, 30s))
      << asked() << test::read_file(home.path() / "host.log");
  EXPECT_TRUE(site.asked_for("/report/own-answered"));
  EXPECT_TRUE(site.asked_for("/report/elsewhere-refused")) << "a message from another address is refused";
  EXPECT_TRUE(site.asked_for("/report/back-answered"));

  // A link dragged from another window onto the host's.
  test::Background source({STEPQUILL_DRAG_SOURCE, site.url() + "/dropped.html"});
  std::string source_id;
  eventually([&] {
    std::istringstream(test::run_program({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Drag source$"}).out) >>
        source_id;
    return !source_id.empty();
  }, 30s);
  ASSERT_FALSE(source_id.empty()) << "the drag source shows its window";
  std::this_thread::sleep_for(500ms);  // mapped windows take the pointer a moment later
  const Geometry target = geometry();
  xdotool({"mousemove", "--sync", "120", "90", "mousedown", "1"});
  for (int step = 1; step <= 10; ++step) {
    xdotool({"mousemove", "--sync", std::to_string(120 + (target.x + target.width / 2 - 120) * step / 10),
             std::to_string(90 + (target.y + target.height / 2 - 90) * step / 10)});
    std::this_thread::sleep_for(50ms);
  }
  xdotool({"mouseup", "1"});
  std::this_thread::sleep_for(2s);  // what a drop starts, a load, would be under way by now

  EXPECT_FALSE(site.asked_for("/dropped.html")) << "a dropped link is not loaded";
  EXPECT_FALSE(site.asked_for("/navigated.html")) << "the page cannot navigate away";
  EXPECT_FALSE(site.asked_for("/opened.html")) << "nor open a window";
  EXPECT_EQ(geometry().height, 200) << "no other page reached the bridge";
  EXPECT_FALSE(fs::exists(app.path() / "sessions") && !session().empty());
}


// A session bus of the test's own with a GNOME keyring that has no keyring yet, so that
// storing a secret asks for a new keyring's password in gcr-prompter's dialog (which the
// bus starts on the test's display). A monitor keeps what passes over the bus.
class KeyringBus {
 public:
  // `locked_key`: the keyring already exists, holds that key as the host stores it, and is
  // locked, as it is after a login that did not unlock it, so that reading it asks for the
  // keyring's password.
  explicit KeyringBus(const fs::path& home, const std::string& locked_key = "") {
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    const fs::path address_file = home / "bus.address";
    bus_ = std::make_unique<test::Background>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"}, address_file.string());
    for (int i = 0; i < 400 && address_.empty(); ++i) {
      std::this_thread::sleep_for(25ms);
      std::istringstream(test::read_file(address_file)) >> address_;
    }
    if (address_.empty()) throw std::runtime_error("the session bus gave no address");
    for (const auto& [name, value] : std::vector<std::pair<std::string, fs::path>>{
             {"DBUS_SESSION_BUS_ADDRESS", address_}, {"HOME", home}, {"XDG_RUNTIME_DIR", home / "run"},
             {"XDG_DATA_HOME", home / "data"}, {"XDG_CONFIG_HOME", home / "config"}})
      scoped_.push_back(std::make_unique<test::ScopedEnv>(name.c_str(), value));
    monitor_log_ = home / "bus.log";
    monitor_ = std::make_unique<test::Background>(std::vector<std::string>{"dbus-monitor", "--address", address_},
                                                  monitor_log_.string());
    if (!locked_key.empty()) {
      // A daemon unlocked by its password makes the keyring; the next one finds it locked.
      const fs::path password = home / "keyring.password";
      std::ofstream(password) << PASSWORD;
      test::Background unlocked({"/bin/sh", "-c",
                                 "exec gnome-keyring-daemon --foreground --unlock --components=secrets <\"$0\"",
                                 password.string()});
      for (int i = 0; i < 400 && !fs::exists(home / "run" / "keyring" / "control"); ++i)
        std::this_thread::sleep_for(25ms);
      if (!platform::save_protected_key(locked_key)) throw std::runtime_error("the unlocked keyring stored nothing");
      unlocked.signal_and_wait(SIGTERM);
    }
    keyring_ = std::make_unique<test::Background>(
        std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--components=secrets"},
        (home / "keyring.log").string());
  }
  static constexpr const char* PASSWORD = "stepquill-test";
  const std::string& address() const { return address_; }
  std::string traffic() const { return test::read_file(monitor_log_); }

 private:
  std::string address_;
  fs::path monitor_log_;
  std::vector<std::unique_ptr<test::ScopedEnv>> scoped_;
  std::unique_ptr<test::Background> bus_, monitor_, keyring_;
};

// Where the keyring's dialog opened for the host window, and the page's report once the
// dialog is closed with Escape.
class KeyringDialogCheck {
 public:
  explicit KeyringDialogCheck(HostWindow& test) : test_(test) {}

  // The dialog, asked for with the host window as its caller, opens as its transient over
  // it and wholly on its monitor.
  void expect_over_the_host(const KeyringBus& keyring, const std::string& shot) {
    std::string dialog;
    HostWindow::eventually([&] {
      std::istringstream(
          test::run_program({"/usr/bin/xdotool", "search", "--onlyvisible", "--class", "^gcr-prompter$"}).out) >>
          dialog;
      return !dialog.empty();
    }, 60s);
    ASSERT_FALSE(dialog.empty()) << "no keyring dialog: " << test::read_file(test_.home.path() / "host.log")
                                 << test::read_file(test_.home.path() / "keyring.log");
    // The window goes with the prompt; gnome-keyring hands it on to the dialog it asks for
    // only for some prompts (a new keyring's password, not an unlock).
    const std::regex caller("member=Prompt\\s+string \"" + test_.window_id + "\"");
    EXPECT_TRUE(std::regex_search(keyring.traffic(), caller)) << "the prompt names the host window";
    // gcr-prompter drops that name for a dialog's first prompt; the host gives the dialog its parent.
    const auto parent = [&] {
      const std::string line = test::run_program({"/usr/bin/xprop", "-id", dialog, "WM_TRANSIENT_FOR"}).out;
      const size_t hex = line.find("0x");
      return hex == std::string::npos ? std::string() : std::to_string(std::stoul(line.substr(hex), nullptr, 16));
    };
    EXPECT_TRUE(HostWindow::eventually([&] { return parent() == test_.window_id; }, 20s)) << "transient for " << parent();
    const Geometry host_box = test_.geometry();
    std::swap(test_.window_id, dialog);
    const Geometry box = test_.wait_for_window_to_settle();
    std::swap(test_.window_id, dialog);
    test_.screenshot({0, 0, 3840, 1080}, shot);
    // The host sits at the top right of the left monitor, narrower than the dialog.
    EXPECT_TRUE(box.x >= 0 && box.x + box.width <= 1920 && box.y >= 0 && box.y + box.height <= 1080)
        << "the dialog lies on the host's monitor: " << box.x << "," << box.y << " " << box.width << "x" << box.height;
    EXPECT_TRUE(box.x < host_box.x + host_box.width && box.x + box.width > host_box.x &&
                box.y < host_box.y + host_box.height)
        << "and over the host window";
  }

  // The dialog holds the keyboard: Escape closes it, a password and Return answer it.
  std::string answer_and_report(OtherSite& site, const std::string& password = "") {
    if (!password.empty()) test_.xdotool({"type", "--delay", "20", password});
    test_.xdotool({"key", password.empty() ? "Escape" : "Return"});
    const auto answer = [&] {
      for (const auto& request : site.received())
        if (request.path.rfind("/report/", 0) == 0) return request.path;
      return std::string();
    };
    EXPECT_TRUE(HostWindow::eventually([&] { return !answer().empty(); }, 60s)) << test::read_file(test_.home.path() / "host.log");
    return answer();
  }

 private:
  HostWindow& test_;
};

// Saving a key with no keyring yet: the keyring's "choose a password" dialog opens over the
// host window, and closing it stores nothing and gives the page the reason.
TEST_F(HostWindow, TheKeyringsDialogOpensOverTheHostWindowAndClosingItStoresNothing) {
  KeyringBus keyring(home.path());
  OtherSite site;
  const std::string key = "sk-ant-api03-" + std::string(60, 'k');
  fs::remove(resources.path() / "ui");
  resources.write("ui/index.html", R"(<!doctype html><html><body style="margin:0;background:#345"><script>
    const report = (what) => { new Image().src = ")" + site.url() + R"(/report/" + what; };
    window.webkit.messageHandlers.host.postMessage({method: "fit", args: [200]});
    window.webkit.messageHandlers.host.postMessage({method: "set_api_key", args: [")" + key + R"("]})
      .then((a) => report((a.ok ? "stored/" : "refused/") + (a.has_key ? "has-key/" : "no-key/") + encodeURIComponent(a.error || "")));
    </script></body></html>)");
  start_host({"DBUS_SESSION_BUS_ADDRESS=" + keyring.address()});
  wait_for_window();

  KeyringDialogCheck dialog(*this);
  dialog.expect_over_the_host(keyring, "keyring_dialog");
  EXPECT_EQ(dialog.answer_and_report(site),
            "/report/refused/no-key/The keyring did not store the key (was its dialog closed?); try again.");
}

// Reading the key from a locked keyring asks to unlock it, in a dialog over the host window
// too, and the key is there once the keyring's password is given.
TEST_F(HostWindow, TheLockedKeyringsDialogOpensOverTheHostWindow) {
  KeyringBus keyring(home.path(), "sk-ant-api03-" + std::string(60, 'u'));
  OtherSite site;
  fs::remove(resources.path() / "ui");
  resources.write("ui/index.html", R"(<!doctype html><html><body style="margin:0;background:#345"><script>
    const report = (what) => { new Image().src = ")" + site.url() + R"(/report/" + what; };
    window.webkit.messageHandlers.host.postMessage({method: "fit", args: [200]});
    window.webkit.messageHandlers.host.postMessage({method: "ai_status", args: []})
      .then((a) => report(a.has_key ? "has-key" : "no-key"));
    </script></body></html>)");
  start_host({"DBUS_SESSION_BUS_ADDRESS=" + keyring.address(), "ANTHROPIC_API_KEY="});
  wait_for_window();

  KeyringDialogCheck dialog(*this);
  dialog.expect_over_the_host(keyring, "keyring_unlock_dialog");
  EXPECT_EQ(dialog.answer_and_report(site, KeyringBus::PASSWORD), "/report/has-key");
}
}  // namespace
}  // namespace stepquill

#include "app/window_host.h"
#include "tests/app/scripted.h"

namespace stepquill {
namespace {

// The page's calls reach the controller by name; what the page cannot mean is refused.
TEST(HostApi, CallsByName) {
  test::PrivateXServer x;
  test::TempDir sessions, home;
  test::ScopedEnv home_env("HOME", home.path().c_str());
  test::ScopedEnv cache_env("XDG_CACHE_HOME", (home.path() / "cache").c_str());
  test::ScopedEnv bus_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  // Without a session bus there is no accessibility bus for GTK's bridge to it, which
  // would only leave its half-made connection behind.
  test::ScopedEnv no_bridge("NO_AT_BRIDGE", "1");
  test::ScriptedPipeline pipeline;
  ControllerOptions options;
  options.services = pipeline.services();
  options.make_capture = [](const Settings&, const fs::path& dir, EngineCallbacks callbacks) {
    auto scripted = std::make_unique<test::ScriptedCapture>();
    scripted->callbacks = std::move(callbacks);
    scripted->sessions = dir;
    return scripted;
  };
  Controller controller(Settings(Json::object()), sessions.path(), std::move(options));
  platform::WindowSpec spec = window_spec(controller.cfg());
  WindowHost host(controller, spec);
  const auto call = [&](const char* method, Json args) { return host.call(Json{{"method", method}, {"args", args}}); };
  EXPECT_EQ(call("get_state", Json::array())["state"], "idle");
  EXPECT_EQ(call("start", Json::array({"Named"})).dump(), R"({"ok":true})");
  EXPECT_EQ(call("apply_revision", Json::array({nullptr})).dump(), R"({"ok":true})");
  EXPECT_EQ(call("ai_status", Json::array())["has_key"], false);
  EXPECT_THROW(call("fit", Json::array({"tall"})), std::invalid_argument);
  EXPECT_THROW(call("fit", Json::array()), std::invalid_argument);
  EXPECT_THROW(call("reboot", Json::array()), std::invalid_argument);
  EXPECT_THROW(host.call(Json("not a call")), std::invalid_argument);
  controller.start();
  controller.wait_until_idle();
  EXPECT_EQ(controller.state(), "recording") << "start was queued with its title";
  EXPECT_EQ(controller.snapshot()["title"], "Named");
}

}  // namespace
}  // namespace stepquill
