// The Whisper front end against a plain reference written from the definition.
#include "transcribe_worker/whisper/mel.h"

#include <gtest/gtest.h>

#include <cmath>

#include "pipeline/session/json_io.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace stepquill::transcription {
namespace {

// Triangular filters over the spectrum, as a real filter bank is shaped.
std::vector<float> triangles(int n_mels) {
  std::vector<float> filters(size_t(n_mels) * MEL_FFT_BINS, 0.0f);
  for (int m = 0; m < n_mels; ++m) {
    const double centre = (m + 1) * double(MEL_FFT_BINS) / (n_mels + 1), width = double(MEL_FFT_BINS) / (n_mels + 1);
    for (int k = 0; k < MEL_FFT_BINS; ++k) {
      filters[size_t(m) * MEL_FFT_BINS + size_t(k)] = float(std::max(0.0, 1.0 - std::abs(k - centre) / width) * 0.01);
    }
  }
  return filters;
}

std::vector<float> chirp(size_t n) {
  std::vector<float> samples(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) / 16000.0;
    samples[i] = float(0.3 * std::sin(2 * M_PI * (200 + 3000 * t) * t) + 0.05 * std::sin(2 * M_PI * 5000 * t));
  }
  return samples;
}

TEST(Mel, MatchesTheDefinition) {
  test::TempDir dir;
  const int n_mels = 8;
  const auto filters = triangles(n_mels);
  const auto samples = chirp(4000);  // a quarter of a second
  for (const int64_t pad : {int64_t(0), int64_t(800)}) {
    SCOPED_TRACE(pad);
    dir.write("in.json", to_line_json(Json{{"samples", samples}, {"filters", filters}, {"n_mels", n_mels}, {"pad", pad}}));
    const auto run = test::run_program({"/usr/bin/python3", STEPQUILL_TEST_TOOLS "/mel_reference.py",
                                        (dir.path() / "in.json").string(), (dir.path() / "out.json").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json reference = Json::parse(test::read_file(dir.path() / "out.json"));
    for (const int threads : {1, 3}) {
      const MelSpectrogram mel = log_mel_spectrogram(samples, filters, n_mels, pad, threads);
      ASSERT_EQ(mel.n_frames, reference["frames"].get<int64_t>());
      EXPECT_EQ(mel.n_frames, (int64_t(samples.size()) + pad) / MEL_HOP);
      double worst = 0;
      for (int m = 0; m < n_mels; ++m) {
        for (int64_t f = 0; f < mel.n_frames; ++f) {
          worst = std::max(worst, std::abs(double(mel.at(m, f)) - reference["mel"][size_t(m)][size_t(f)].get<double>()));
        }
      }
      EXPECT_LT(worst, 1e-5) << threads << " threads";
    }
  }
}

TEST(Mel, SilenceAndTheWindowsLength) {
  const auto filters = triangles(4);
  const MelSpectrogram silent = log_mel_spectrogram(std::vector<float>(1600, 0.0f), filters, 4);
  EXPECT_EQ(silent.n_frames, (1600 + WINDOW_SAMPLES) / MEL_HOP) << "30 s of silence follow the audio";
  for (const float v : silent.values) EXPECT_FLOAT_EQ(v, (-10.0f + 4.0f) / 4.0f);
  EXPECT_THROW(log_mel_spectrogram({}, std::vector<float>(10), 4), std::invalid_argument);
}

}  // namespace
}  // namespace stepquill::transcription
