// Whisper's input: the log-mel spectrogram of 16 kHz audio, 400-sample Hann windows every
// 160 samples, the model's own filter bank, on a log10 scale clipped 8 below its peak and
// scaled as the models were trained: (log + 4) / 4.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace stepquill::transcription {

inline constexpr int MEL_N_FFT = 400;
inline constexpr int MEL_HOP = 160;
inline constexpr int MEL_FFT_BINS = MEL_N_FFT / 2 + 1;
inline constexpr int64_t WINDOW_SAMPLES = 30 * 16000;  // one 30 s window of the models

struct MelSpectrogram {
  int n_mels = 0;
  int64_t n_frames = 0;
  std::vector<float> values;  // n_mels rows of n_frames
  float at(int mel, int64_t frame) const { return values[size_t(mel) * size_t(n_frames) + size_t(frame)]; }
};

// `filters` holds n_mels rows of MEL_FFT_BINS. The audio is followed by `pad_samples` of
// silence (the models see 30 s more than the recording, as they were trained) and mirrored
// by half a window at each end; a frame every MEL_HOP samples of the padded audio.
MelSpectrogram log_mel_spectrogram(const std::vector<float>& samples, const std::vector<float>& filters, int n_mels,
                                   int64_t pad_samples = WINDOW_SAMPLES, int threads = 1);

}  // namespace stepquill::transcription
