// Our Whisper network against whisper.cpp's on the same random model and the same mel.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/sound_server.h"
#include "tests/support/temp_dir.h"
#include "tests/transcribe/whisper_oracle.h"
#include "transcribe_worker/whisper/matmul.h"
#include "transcribe_worker/whisper/mel.h"
#include "transcribe_worker/whisper/model.h"
#include "transcribe_worker/whisper/vocabulary.h"
#include "pipeline/session/wav.h"

namespace stepquill::transcription {
namespace {

namespace fs = std::filesystem;

TEST(WhisperForward, LogitsMatchWhisperCpp) {
  const fs::path bins = test::whisper_oracle_bins();
  ASSERT_FALSE(bins.empty());
  test::WhisperOracle oracle(bins);
  test::TempDir dir;
  const fs::path speech = dir.path() / "speech.wav";
  test::make_speech("Open the contacts page.", speech);
  const std::vector<float> samples = read_mono_audio(speech).samples;
  // f16, as every published model is (whisper.cpp's convolutions take nothing else), on one
  // thread and on four.
  const fs::path file = dir.path() / "ggml-tiny.en.bin";
  ASSERT_EQ(test::run_program({"/usr/bin/python3", STEPQUILL_TEST_TOOLS "/make_whisper_model.py", "tiny.en", file.string()})
                .status,
            0);
#ifdef __SANITIZE_ADDRESS__
  const std::vector<int> thread_counts{4};  // one pass is enough to check the memory use
#else
  const std::vector<int> thread_counts{1, 4};
#endif
  for (const int threads : thread_counts) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    WhisperModel model(read_whisper_model(file));
    const MelSpectrogram mel = log_mel_spectrogram(samples, model.file().mel_filters, model.params().n_mels);
    const SpecialTokens special = special_tokens(model.params().n_vocab);
    const std::vector<int> tokens{special.sot, special.transcribe, special.timestamp_begin, 500, 1200};
    const auto theirs = oracle.logits(file, mel.values, mel.n_mels, int(mel.n_frames), tokens, threads);
    ASSERT_EQ(theirs.size(), tokens.size());

    set_matmul_threads(threads);
    auto state = model.start_decoder(model.encode(mel, 0));
    for (size_t i = 0; i < tokens.size(); ++i) {
      const std::vector<float> ours = model.decode(state, {tokens[i]});
      double worst = 0, scale = 0;
      for (size_t v = 0; v < ours.size(); ++v) {
        worst = std::max(worst, std::abs(double(ours[v]) - theirs[i][v]));
        scale = std::max(scale, std::abs(double(theirs[i][v])));
      }
      // whisper.cpp rounds activations to f16 for its f16 products and approximates GELU
      // with tanh, and its sums run in an order that depends on its threads: within one percent
      // of the logits' size (0.3 to 0.8 % seen) is as close as both can be.
      EXPECT_LT(worst, 1e-2 * std::max(1.0, scale)) << "after token " << i << ": worst " << worst << " of " << scale;
    }
  }
}

}  // namespace
}  // namespace stepquill::transcription
