// The microphone through the real audio stack: PortAudio reading a private PulseAudio
// server into which the tests play sound.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "engine/capture_engine.h"
#include "pipeline/session/wav.h"
#include "tests/support/sound_server.h"
#include "tests/support/temp_dir.h"

namespace stepquill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Microphone : public ::testing::Test {
 protected:
  test::TempDir sessions, media;
  Settings cfg = Settings(Json{{"capture_video", false}});
  std::vector<std::string> notes, warnings;

  std::unique_ptr<CaptureEngine> make_engine() {
    return std::make_unique<CaptureEngine>(
        cfg, sessions.path(),
        EngineCallbacks{{}, [this](const std::string& w) { warnings.push_back(w); },
                        [this](const std::string& n) { notes.push_back(n); }},
        nullptr, nullptr);
  }
};

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The largest difference, in 16-bit steps, between the source and the best-aligned stretch
// of the recording.
int round_trip_error(const MonoAudio& source, const MonoAudio& recorded) {
  size_t src_first = 0, rec_first = 0;
  while (src_first < source.samples.size() && std::abs(source.samples[src_first]) < 0.05f) ++src_first;
  while (rec_first < recorded.samples.size() && std::abs(recorded.samples[rec_first]) < 0.05f) ++rec_first;
  int best = 1 << 30;
  for (int shift = -20; shift <= 20; ++shift) {
    const int64_t offset = int64_t(rec_first) - int64_t(src_first) + shift;
    int worst = 0;
    for (size_t i = 0; i < source.samples.size(); ++i) {
      const int64_t j = int64_t(i) + offset;
      const float rec = j >= 0 && j < int64_t(recorded.samples.size()) ? recorded.samples[size_t(j)] : 0.0f;
      worst = std::max(worst, int(std::lround(std::abs(rec - source.samples[i]) * 32768.0f)));
      if (worst >= best) break;
    }
    best = std::min(best, worst);
  }
  return best;
}

TEST_F(Microphone, NarrationIsTheSoundPlayedWhileActive) {
  test::PrivateSoundServer sound;
  const fs::path speech = media.path() / "speech.wav";
  test::make_speech("Open the contacts page.", speech);
  auto engine = make_engine();
  const auto started = std::chrono::steady_clock::now();
  const fs::path dir = engine->start_session("narrated");
  std::this_thread::sleep_for(300ms);
  sound.play(speech.string() + ".raw");
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(engine->pause());
  const auto paused = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(1500ms);
  const double paused_s = seconds_since(paused);
  ASSERT_TRUE(engine->resume());
  std::this_thread::sleep_for(700ms);
  const auto [folder, meta] = engine->stop_session();
  const double wall_s = seconds_since(started);

  EXPECT_TRUE(notes.empty()) << notes.front();
  EXPECT_TRUE(warnings.empty());
  const MonoAudio recorded = read_mono_audio(dir / "audio.wav");
  EXPECT_EQ(recorded.rate_hz, 16000);
  const double length_s = double(recorded.samples.size()) / 16000.0;
  // Shorter than the wall clock by the pause, give or take a block at each edge and the
  // time the stream takes to deliver its first block (longer in a sanitizer build).
  const double slack_s = 0.4;
  EXPECT_NEAR(wall_s - length_s, paused_s, slack_s) << "wall " << wall_s << " s, file " << length_s << " s";
  EXPECT_NEAR(length_s, meta["duration_active_sec"].get<double>(), slack_s);
  EXPECT_LE(length_s, meta["duration_active_sec"].get<double>() + 0.05) << "never longer than the active time";
  EXPECT_LE(round_trip_error(read_mono_audio(speech), recorded), 12) << "16-bit round trip";
}

TEST_F(Microphone, DictationAndNarrationBothHearEverything) {
  test::PrivateSoundServer sound;
  const fs::path speech = media.path() / "speech.wav";
  test::make_speech("Make the title shorter.", speech);
  auto engine = make_engine();
  const fs::path dir = engine->start_session("both");
  ASSERT_TRUE(engine->start_dictation());
  std::this_thread::sleep_for(200ms);
  sound.play(speech.string() + ".raw");
  std::this_thread::sleep_for(200ms);
  const auto dictated = engine->stop_dictation();
  engine->stop_session();
  ASSERT_TRUE(dictated.has_value());
  const MonoAudio source = read_mono_audio(speech);
  EXPECT_LE(round_trip_error(source, read_mono_audio(*dictated)), 12);
  EXPECT_LE(round_trip_error(source, read_mono_audio(dir / "audio.wav")), 12);
  EXPECT_TRUE(notes.empty());
}

TEST_F(Microphone, NoInputDeviceAtAll) {
  test::TempDir nowhere;
  test::ScopedEnv server("PULSE_SERVER", ("unix:" + (nowhere.path() / "none").string()).c_str());
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", nowhere.path().c_str());
  auto engine = make_engine();
  const fs::path dir = engine->start_session("no mic");
  engine->_on_press(platform::Key{platform::NamedKey::Character, "a", 65});
  engine->stop_session();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].rfind("(mic unavailable: ", 0), 0u) << notes[0];
  EXPECT_EQ(warnings, std::vector<std::string>{"Mic unavailable — your narration won't be recorded."});
  EXPECT_FALSE(fs::exists(dir / "audio.wav"));
  EXPECT_NE(test::read_file(dir / "events.jsonl").find("\"text\": \"a\""), std::string::npos);

  notes.clear();
  EXPECT_FALSE(engine->start_dictation());
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].rfind("(mic error: ", 0), 0u) << notes[0];
}

}  // namespace
}  // namespace stepquill
