// Both recorders killed (SIGKILL) at random moments of a recording, under a private X
// server and sound server with the screen video on: what a crash leaves must be sound, no
// encoder may outlive its parent, and the folder must finish into a guide with its title.
// STEPQUILL_KILL_RUNS sets the runs per program (2 here; bench/run_kill.sh asks for more).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "engine/slug.h"
#include "pipeline/image/image.h"
#include "pipeline/session/recovery.h"
#include "pipeline/session/wav.h"
#include "tests/support/run_program.h"
#include "tests/support/sound_server.h"
#include "tests/support/temp_dir.h"

namespace stepquill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Processes whose command line names `needle` (the encoder names its output file).
std::vector<int> processes_naming(const std::string& needle) {
  std::vector<int> found;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    if (text.find(needle) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

#ifndef STEPQUILL_KILL_RUNS_DEFAULT
#define STEPQUILL_KILL_RUNS_DEFAULT 2
#endif

int kill_runs() {
  const char* runs = std::getenv("STEPQUILL_KILL_RUNS");
  return runs && std::atoi(runs) > 0 ? std::atoi(runs) : STEPQUILL_KILL_RUNS_DEFAULT;
}

class Killed : public ::testing::Test {
 protected:
  test::PrivateXServer x;
  test::PrivateSoundServer sound;
  test::TempDir resources, app, home, media;
  std::unique_ptr<test::Background> window_manager, narration;
  std::mt19937 random{std::random_device{}()};

  void SetUp() override {
    resources.write("config.json", R"({"capture_video": true, "video_fps": 5, "browser": "/nonexistent/chromium"})");
    const fs::path source = fs::path(STEPQUILL_EXAMPLES).parent_path();
    fs::create_directory_symlink(source / "ui", resources.path() / "ui");
    fs::create_directory_symlink(source / "assets", resources.path() / "assets");
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"STEPQUILL_RESOURCE_DIR", resources.path()}, {"STEPQUILL_APP_DIR", app.path()},
             {"HOME", home.path()}, {"APPDATA", home.path()}, {"XDG_CONFIG_HOME", home.path() / "config"},
             {"XDG_DATA_HOME", home.path() / "data"}, {"XDG_CACHE_HOME", home.path() / "cache"},
             {"ANTHROPIC_API_KEY", ""}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"},
             {"NO_AT_BRIDGE", "1"}}) {
      env_.push_back(std::make_unique<test::ScopedEnv>(name.c_str(), value.c_str()));
    }
    // Narration all the time: a steady tone into the microphone, ten seconds played over
    // and over (a slow build may take minutes over the runs).
    std::string tone(size_t(16000) * 10 * 2, '\0');
    for (size_t i = 0; i < tone.size() / 2; ++i) {
      const auto sample = int16_t(8000 * std::sin(2 * M_PI * 440 * double(i) / 16000));
      tone[2 * i] = char(sample & 0xff);
      tone[2 * i + 1] = char((sample >> 8) & 0xff);
    }
    const fs::path raw = media.write("tone.raw", tone);
    narration = std::make_unique<test::Background>(std::vector<std::string>{
        "sh", "-c",
        "while pacat -p -d micsink --latency-msec=20 --raw --format=s16le --rate=16000 --channels=1 \"$0\"; do :; done",
        raw.string()});
  }

  fs::path new_session(const std::set<fs::path>& before) const {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(app.path() / "sessions", ec)) {
      if (!before.count(entry.path()) && fs::exists(entry.path() / RECOVERY_FILE)) return entry.path();
    }
    return {};
  }
  std::set<fs::path> sessions_now() const {
    std::set<fs::path> now;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(app.path() / "sessions", ec)) now.insert(entry.path());
    return now;
  }
  // Whole fragments of the video on disk so far: a busy machine may start the encoder late.
  static size_t video_fragments(const fs::path& dir) {
    if (!fs::exists(dir / "screen.mp4")) return 0;
    const std::string bytes = test::read_file(dir / "screen.mp4");
    size_t n = 0;
    for (size_t at = bytes.find("moof"); at != std::string::npos; at = bytes.find("moof", at + 4)) ++n;
    return n;
  }
  double random_moment_s() { return std::uniform_real_distribution<double>(1.5, 6.0)(random); }

  // Clicks around the desktop until `kill_after_s` have passed since `seen`.
  void click_until(Clock::time_point seen, double kill_after_s) {
    int n = 0;
    while (seconds_since(seen) < kill_after_s) {
      const std::string px = std::to_string(200 + 150 * (n % 12)), py = std::to_string(300 + 40 * (n % 5));
      test::run_program({"/usr/bin/xdotool", "mousemove", px, py, "click", "1"});
      ++n;
      std::this_thread::sleep_for(250ms);
    }
  }

  // What a kill `at_least_s` of active time into a recording left in `dir`, whose title was
  // `title` (or, typed into the window while its hotkey raced the typing, a start of it:
  // the one the folder was named after).
  // `had_fragment`: the video held a whole fragment before the kill.
  void check_left_over(const fs::path& dir, std::string title, double at_least_s, double kill_after_s,
                       bool had_fragment) {
    SCOPED_TRACE(dir.filename().string() + ", killed " + std::to_string(kill_after_s) + " s in");
    // No encoder outlives its parent by more than 2 s.
    const std::string output = (dir / "screen.mp4").string();
    EXPECT_TRUE(eventually([&] { return processes_naming(output).empty(); }, 2000ms)) << "an encoder survives";

    const std::string events = test::read_file(dir / "events.jsonl");
    size_t at = 0, clicks = 0;
    double last_record_t = -1;
    for (size_t end; (end = events.find('\n', at)) != std::string::npos; at = end + 1) {
      const Json record = Json::parse(events.substr(at, end - at), nullptr, false);
      ASSERT_TRUE(record.is_object()) << "a whole line that does not parse: " << events.substr(at, end - at);
      last_record_t = std::max(last_record_t, record.value("t", -1.0));
      if (record.value("kind", "") != "click") continue;
      ++clicks;
      const std::optional<RgbImage> shot = decode_image(test::read_file(dir / record["shot"].get<std::string>()));
      EXPECT_TRUE(shot.has_value()) << record.dump();
    }
    if (kill_after_s > 3) {
      EXPECT_GT(clicks, 0u);
    }
    if (had_fragment) {
      const auto probe = test::run_program({"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                            "stream=nb_read_frames", "-of", "csv=p=0", output});
      EXPECT_EQ(probe.status, 0) << probe.err;
      EXPECT_GT(std::atoi(probe.out.c_str()), 0) << "the video plays up to its last fragment: " << probe.err;
    }

    const std::string slug = dir.filename().string().substr(16);
    while (!title.empty() && slugify(title) != slug) title.pop_back();
    while (!title.empty() && title.back() == ' ') title.pop_back();  // the page trims the title
    ASSERT_FALSE(title.empty()) << "the folder " << dir << " is named after no start of the title";
    // pipeline builds the folder as it is, under its recorded title.
    const auto built = test::run_program({STEPQUILL_PIPELINE_PROGRAM, dir.string()});
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(Json::parse(test::read_file(dir / "guide.json"))["title"], title);
    // The host finishes it: meta.json rebuilt, all of the narration up to the kill.
    const Json meta = finish_unfinished_session(dir);
    EXPECT_EQ(meta["title"], title);
    EXPECT_EQ(meta["n_clicks"], clicks);
    const MonoAudio audio = read_mono_audio(dir / "audio.wav");
    const double length_s = double(audio.samples.size()) / 16000.0;
    // Measured on the recording's own clock: the last record it wrote before the kill (the
    // test clicks every 250 ms). A starved machine delays the recording as a whole, which
    // the time since the folder appeared would count as narration lost.
    const double recorded_s = last_record_t >= 0 ? last_record_t : at_least_s;
    EXPECT_GE(length_s, recorded_s - 3.0) << "narration lost before the kill; " << at_least_s << " s since the folder appeared";
    EXPECT_NEAR(meta["duration_active_sec"].get<double>(), length_s, 0.1);
    size_t loud = 0;
    for (size_t i = audio.samples.size() > 16000 ? audio.samples.size() - 16000 : 0; i < audio.samples.size(); ++i) {
      if (std::abs(audio.samples[i]) > 0.1f) ++loud;
    }
    EXPECT_GT(loud, 1000u) << "the narration runs up to the end of the file";
  }

 private:
  std::vector<std::unique_ptr<test::ScopedEnv>> env_;
};

TEST_F(Killed, TerminalRecorder) {
  for (int run = 0; run < kill_runs(); ++run) {
    const std::string title = "Kill run " + std::to_string(run + 1);
    const double kill_after_s = random_moment_s();
    const auto before = sessions_now();
    test::Background recorder({STEPQUILL_RECORD_PROGRAM, "--title", title},
                              (home.path() / ("record" + std::to_string(run) + ".log")).string());
    fs::path dir;
    ASSERT_TRUE(eventually([&] { return !(dir = new_session(before)).empty(); }, 30000ms));
    const auto seen = Clock::now();
    click_until(seen, kill_after_s);
    const bool had_fragment = video_fragments(dir) > 0;
    EXPECT_EQ(recorder.signal_and_wait(SIGKILL), 128 + SIGKILL);
    const double at_least_s = seconds_since(seen);
    std::printf("stepquill-record killed %.2f s into its recording\n", at_least_s);
    check_left_over(dir, title, at_least_s, kill_after_s, had_fragment);
  }
}

// Asked to end by the system (a logout, a service manager), the recorder stops as Ctrl+C
// would, leaves no encoder, and skips the build there is no time for.
TEST_F(Killed, TerminalRecorderAskedToEndStopsCleanly) {
  const auto before = sessions_now();
  test::Background recorder({STEPQUILL_RECORD_PROGRAM, "--title", "Logged out", "--build"},
                            (home.path() / "ended.log").string());
  fs::path dir;
  ASSERT_TRUE(eventually([&] { return !(dir = new_session(before)).empty(); }, 30000ms));
  click_until(Clock::now(), 1.5);
  EXPECT_EQ(recorder.signal_and_wait(SIGTERM), 0) << test::read_file(home.path() / "ended.log");
  EXPECT_TRUE(processes_naming((dir / "screen.mp4").string()).empty());
  const Json meta = Json::parse(test::read_file(dir / "meta.json"));
  EXPECT_EQ(meta["title"], "Logged out");
  EXPECT_GT(meta["n_clicks"].get<int64_t>(), 0);
  EXPECT_NEAR(double(read_mono_audio(dir / "audio.wav").samples.size()) / 16000.0,
              meta["duration_active_sec"].get<double>(), 0.02);
  EXPECT_FALSE(fs::exists(dir / "guide.json")) << "no build on the way out";
}

TEST_F(Killed, WindowHost) {
  window_manager = std::make_unique<test::Background>(std::vector<std::string>{"openbox"});
  for (int run = 0; run < kill_runs(); ++run) {
    const std::string title = "Window kill " + std::to_string(run + 1);
    const double kill_after_s = random_moment_s();
    const auto before = sessions_now();
    test::Background host({STEPQUILL_HOST_PROGRAM}, (home.path() / ("host" + std::to_string(run) + ".log")).string());
    // The title field has the focus; the toggle hotkey reads the title from the page.
    std::string window;
    ASSERT_TRUE(eventually([&] {
      const auto found = test::run_program({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Stepquill$"});
      window = found.out.substr(0, found.out.find('\n'));
      return !window.empty();
    }, 60000ms)) << test::read_file(home.path() / ("host" + std::to_string(run) + ".log"));
    fs::path dir;
    test::run_program({"/usr/bin/xdotool", "windowactivate", "--sync", window});
    std::this_thread::sleep_for(300ms);  // the web view takes the keyboard focus after the window
    test::run_program({"/usr/bin/xdotool", "type", "--delay", "20", title});
    std::this_thread::sleep_for(300ms);  // the page takes the last keys a moment later
    test::run_program({"/usr/bin/xdotool", "key", "ctrl+alt+r"});
    ASSERT_TRUE(eventually([&] { return !(dir = new_session(before)).empty(); }, 60000ms));
    const auto seen = Clock::now();
    click_until(seen, kill_after_s);
    const bool had_fragment = video_fragments(dir) > 0;
    EXPECT_EQ(host.signal_and_wait(SIGKILL), 128 + SIGKILL);
    const double at_least_s = seconds_since(seen);
    std::printf("stepquill killed %.2f s into its recording\n", at_least_s);
    check_left_over(dir, title, at_least_s, kill_after_s, had_fragment);
  }
}

}  // namespace
}  // namespace stepquill
