// The voice-activity filter: our Silero network against ONNX Runtime on the same file and
// the same speech, the speech stretches it gives, and the windows whose times map back to
// the recording.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "pipeline/session/json_io.h"
#include "pipeline/session/wav.h"
#include "tests/support/run_program.h"
#include "tests/support/sound_server.h"
#include "tests/support/temp_dir.h"
#include "transcribe_worker/speech_engine.h"
#include "transcribe_worker/vad/onnx_tensors.h"
#include "transcribe_worker/vad/silero_vad.h"
#include "transcribe_worker/vad/speech_chunks.h"

namespace stepquill::transcription {
namespace {

namespace fs = std::filesystem;

const fs::path VAD_MODEL = fs::path(STEPQUILL_TEST_TOOLS) / "../../models/silero_vad.onnx";

// Four sentences with silences of 0.3, 0.6 and 2 s between them.
std::vector<float> sentences_with_gaps(const test::TempDir& dir) {
  const char* texts[] = {"Open the contacts page.", "Click new contact.", "Type the name and the email.",
                         "Then click save."};
  const double gaps[] = {0.3, 0.6, 2.0, 0.5};
  std::vector<std::string> argv{"/usr/bin/sox"};
  for (int i = 0; i < 4; ++i) {
    const fs::path speech = dir.path() / ("s" + std::to_string(i) + ".wav");
    const fs::path padded = dir.path() / ("p" + std::to_string(i) + ".wav");
    test::make_speech(texts[i], speech);
    // The voice's own leading and trailing quiet trimmed, so that the gaps are what they say.
    EXPECT_EQ(test::run_program({"/usr/bin/sox", speech.string(), padded.string(), "silence", "1", "0.01", "0.5%",
                                 "reverse", "silence", "1", "0.01", "0.5%", "reverse", "pad", "0",
                                 std::to_string(gaps[i])})
                  .status,
              0);
    argv.push_back(padded.string());
  }
  const fs::path joined = dir.path() / "joined.wav";
  argv.push_back(joined.string());
  EXPECT_EQ(test::run_program(argv).status, 0);
  return read_mono_audio(joined).samples;
}

TEST(SileroVad, WindowsProbabilitiesAndStretchesMatchOnnxRuntime) {
  ASSERT_TRUE(fs::exists(VAD_MODEL)) << "scripts/setup.sh puts the model in place";
  test::TempDir dir;
  const std::vector<float> samples = sentences_with_gaps(dir);
  const fs::path raw = dir.path() / "samples.f32";
  std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(samples.data()),
                                             std::streamsize(samples.size() * sizeof(float)));
  const auto run = test::run_program({"/usr/bin/node", STEPQUILL_TEST_TOOLS "/silero_oracle.mjs", VAD_MODEL.string(),
                                      raw.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<float> theirs = Json::parse(run.out).get<std::vector<float>>();

  SileroVad vad(read_onnx_tensors(VAD_MODEL), VAD_MODEL.string());
  const std::vector<float> ours = vad.probabilities(samples);
  ASSERT_EQ(ours.size(), theirs.size());
  double worst = 0;
  for (size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(double(ours[i]) - theirs[i]));
  EXPECT_LT(worst, 1e-4);

  const int64_t total = int64_t(samples.size());
  const auto ours_spans = speech_spans(ours, total), theirs_spans = speech_spans(theirs, total);
  ASSERT_EQ(ours_spans.size(), theirs_spans.size());

  for (size_t i = 0; i < ours_spans.size(); ++i) {
    EXPECT_EQ(ours_spans[i].start, theirs_spans[i].start) << i;
    EXPECT_EQ(ours_spans[i].end, theirs_spans[i].end) << i;
  }
  // The 0.3 s gap is too short to split; the 0.6 and 2 s ones are not.
  EXPECT_EQ(ours_spans.size(), 3u);

  // Starting again gives the same: nothing of the last recording is left in the state.
  EXPECT_EQ(vad.probabilities(samples), ours);
}

// Probabilities at 32 ms a window: S speech (0.9), q quiet (0.1), m between the thresholds.
std::vector<float> windows(const std::string& pattern) {
  std::vector<float> p;
  for (const char c : pattern) p.push_back(c == 'S' ? 0.9f : c == 'm' ? 0.4f : 0.1f);
  return p;
}

TEST(SpeechSpans, SilencesOfHalfASecondSplitAndPadsShareShortGaps) {
  const VadOptions no_pad{.speech_pad_samples = 0};
  const struct {
    const char* what;
    std::string pattern;
    VadOptions options;
    std::vector<SampleSpan> spans;
  } cases[] = {
      {"nothing but quiet", std::string(40, 'q'), no_pad, {}},
      // A silence splits once 500 ms have passed since its first quiet window began.
      {"16 quiet windows (480 ms after the first) do not split", "SSSS" + std::string(16, 'q') + "SSSS" + std::string(20, 'q'),
       no_pad, {{0, 24 * 512}}},
      {"17 (512 ms after the first) do", "SSSS" + std::string(17, 'q') + "SSSS" + std::string(20, 'q'), no_pad,
       {{0, 4 * 512}, {21 * 512, 25 * 512}}},
      {"between the thresholds is still speech", "SSSS" + std::string(30, 'm') + "SSSS" + std::string(20, 'q'), no_pad,
       {{0, 38 * 512}}},
      {"speech to the end of the audio", "qqqqSSSS", no_pad, {{4 * 512, 8 * 512 - 100}}},
      {"pads: 400 ms each side, a short gap shared", std::string(20, 'q') + "SSSS" + std::string(20, 'q') + "SSSS" +
                                                           std::string(40, 'q'),
       {}, {{20 * 512 - 6400, 24 * 512 + 5120}, {44 * 512 - 5120, 48 * 512 + 6400}}},
  };
  for (const auto& c : cases) {
    const std::vector<float> p = windows(c.pattern);
    const int64_t total = int64_t(p.size()) * 512 - (c.pattern.back() == 'S' ? 100 : 0);
    const auto got = speech_spans(p, total, c.options);
    ASSERT_EQ(got.size(), c.spans.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].start, c.spans[i].start) << c.what << " #" << i;
      EXPECT_EQ(got[i].end, c.spans[i].end) << c.what << " #" << i;
    }
  }
}

TEST(SpeechWindows, JoinedWithin30SecondsAndTimesMapBack) {
  constexpr int64_t S = 16000;
  // 10 s at 5 s, 15 s at 20 s, 10 s at 40 s, 35 s at 60 s: the first two share a window.
  const std::vector<SampleSpan> spans{{5 * S, 15 * S}, {20 * S, 35 * S}, {40 * S, 50 * S}, {60 * S, 95 * S}};
  const auto joined = speech_windows(spans, 30 * S);
  ASSERT_EQ(joined.size(), 3u);
  EXPECT_EQ(joined[0].samples(), 25 * S);
  EXPECT_EQ(joined[1].samples(), 10 * S);
  EXPECT_EQ(joined[2].samples(), 35 * S) << "longer than a window: one of its own";
  const struct {
    size_t window;
    double joined_s;
    bool is_end;
    double original_s;
  } times[] = {
      {0, 0.0, false, 5.0},  {0, 9.5, false, 14.5}, {0, 10.0, true, 15.0}, {0, 10.0, false, 20.0},
      {0, 12.0, false, 22.0}, {0, 25.0, true, 35.0}, {1, 3.0, false, 43.0}, {2, 34.0, true, 94.0},
      {0, 26.0, true, 35.0},  // past the joined audio: its end
  };
  for (const auto& t : times) {
    EXPECT_DOUBLE_EQ(joined[t.window].original_time(t.joined_s, t.is_end), t.original_s)
        << "window " << t.window << " at " << t.joined_s;
  }
  const SpeechSegment across = joined[0].original({8.0, 12.0, " text"});
  EXPECT_DOUBLE_EQ(across.start_s, 13.0);
  EXPECT_DOUBLE_EQ(across.end_s, 22.0);
  const SpeechSegment on_seam = joined[0].original({10.0, 10.0, " text"});
  EXPECT_DOUBLE_EQ(on_seam.start_s, 20.0);
  EXPECT_DOUBLE_EQ(on_seam.end_s, 20.0) << "no length, not ending before its start";
  std::vector<float> samples(size_t(100 * S));
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = float(i);
  const std::vector<float> audio = window_audio(joined[0], samples);
  ASSERT_EQ(int64_t(audio.size()), 25 * S);
  EXPECT_EQ(audio[0], float(5 * S));
  EXPECT_EQ(audio[size_t(10 * S)], float(20 * S));
}

TEST(OnnxTensors, DamagedFilesNameTheFile) {
  test::TempDir dir;
  std::ifstream in(VAD_MODEL, std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(whole.size(), 100000u);
  const std::pair<std::string, std::string> cases[] = {
      {"truncated", whole.substr(0, whole.size() - 1000)},
      {"not a model", std::string("\x0a\x03" "abc", 5)},
      {"empty", ""},
  };
  for (const auto& [what, bytes] : cases) {
    try {
      SileroVad(parse_onnx_tensors(bytes, "vad.onnx"), "vad.onnx");
      ADD_FAILURE() << what << " was accepted";
    } catch (const ModelError& error) {
      EXPECT_EQ(std::string(error.what()).rfind("vad.onnx: ", 0), 0u) << what << ": " << error.what();
    }
  }
}

}  // namespace
}  // namespace stepquill::transcription
