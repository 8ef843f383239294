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

// The share of the source's 0.1 s pieces found in the recording, in order, each within
// `tolerance` 16-bit steps of the source. A loaded machine may drop a block now and then
// (the audio system's overflows are not reported), which shifts what follows; each piece is
// therefore looked for near where the one before it was found. A recording of anything else
// matches no piece at all; three in four is the bar on a machine busy with other tests.
double round_trip_match(const MonoAudio& source, const MonoAudio& recorded, int tolerance = 12) {
  constexpr size_t PIECE = 1600;
  constexpr int64_t DRIFT = 4800;
  const float limit = float(tolerance) / 32768.0f;
  size_t first = 0;
  while (first < source.samples.size() && std::abs(source.samples[first]) < 0.05f) ++first;
  size_t rec_first = 0;
  while (rec_first < recorded.samples.size() && std::abs(recorded.samples[rec_first]) < 0.05f) ++rec_first;
  int64_t offset = int64_t(rec_first) - int64_t(first);
  size_t pieces = 0, found = 0;
  for (size_t at = first; at + PIECE <= source.samples.size(); at += PIECE) {
    ++pieces;
    for (int64_t d = 0; d <= 2 * DRIFT; ++d) {
      const int64_t shift = offset + (d % 2 ? (d + 1) / 2 : -(d / 2));  // nearest first
      if (shift + int64_t(at) < 0 || shift + int64_t(at + PIECE) > int64_t(recorded.samples.size())) continue;
      bool same = true;
      for (size_t i = at; i < at + PIECE && same; ++i) {
        same = std::abs(recorded.samples[size_t(int64_t(i) + shift)] - source.samples[i]) <= limit;
      }
      if (same) {
        ++found;
        offset = shift;
        break;
      }
    }
  }
  return pieces ? double(found) / double(pieces) : 0.0;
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
  EXPECT_GE(round_trip_match(read_mono_audio(speech), recorded), 0.75) << "16-bit round trip";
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
  EXPECT_GE(round_trip_match(source, read_mono_audio(*dictated)), 0.75);
  EXPECT_GE(round_trip_match(source, read_mono_audio(dir / "audio.wav")), 0.75);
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
