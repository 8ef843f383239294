#include "transcribe_worker/whisper/mel.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <thread>

namespace stepquill::transcription {

namespace {

// The window's cosines and sines, computed once: a direct transform of 400 points costs
// little next to the encoder, and is exact to float rounding.
struct Tables {
  std::vector<float> window, cosines, sines;  // sines and cosines: bin-major, MEL_N_FFT per bin
  Tables() : window(MEL_N_FFT), cosines(size_t(MEL_FFT_BINS) * MEL_N_FFT), sines(size_t(MEL_FFT_BINS) * MEL_N_FFT) {
    constexpr double TAU = 6.283185307179586476925286766559;
    for (int i = 0; i < MEL_N_FFT; ++i) window[size_t(i)] = float(0.5 - 0.5 * std::cos(TAU * i / MEL_N_FFT));  // periodic
    for (int k = 0; k < MEL_FFT_BINS; ++k) {
      for (int n = 0; n < MEL_N_FFT; ++n) {
        const double angle = TAU * double((int64_t(k) * n) % MEL_N_FFT) / MEL_N_FFT;
        cosines[size_t(k) * MEL_N_FFT + size_t(n)] = float(std::cos(angle));
        sines[size_t(k) * MEL_N_FFT + size_t(n)] = float(std::sin(angle));
      }
    }
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

}  // namespace

MelSpectrogram log_mel_spectrogram(const std::vector<float>& samples, const std::vector<float>& filters, int n_mels,
                                   int64_t pad_samples, int threads) {
  if (n_mels <= 0 || filters.size() != size_t(n_mels) * MEL_FFT_BINS)
    throw std::invalid_argument("the filter bank does not have " + std::to_string(MEL_FFT_BINS) + " bins a row");
  const Tables& t = tables();
  const int64_t half = MEL_N_FFT / 2;
  const int64_t length = int64_t(samples.size()) + std::max<int64_t>(0, pad_samples);
  // Mirrored by half a window at both ends (the first and last samples are not repeated).
  std::vector<float> padded(size_t(length + 2 * half), 0.0f);
  std::copy(samples.begin(), samples.end(), padded.begin() + half);
  for (int64_t k = 1; k <= half; ++k) {
    const auto inside = [&](int64_t i) { return i >= 0 && i < length ? padded[size_t(i + half)] : 0.0f; };
    padded[size_t(half - k)] = inside(k);
    padded[size_t(length - 1 + half + k)] = inside(length - 1 - k);
  }

  MelSpectrogram mel;
  mel.n_mels = n_mels;
  mel.n_frames = length / MEL_HOP;  // the transform's last frame is left out, as in training
  mel.values.assign(size_t(n_mels) * size_t(mel.n_frames), 0.0f);

  const auto work = [&](int64_t first, int64_t last) {
    std::vector<float> frame(MEL_N_FFT), power(MEL_FFT_BINS);
    for (int64_t f = first; f < last; ++f) {
      const float* at = padded.data() + f * MEL_HOP;
      for (int n = 0; n < MEL_N_FFT; ++n) frame[size_t(n)] = at[n] * t.window[size_t(n)];
      for (int k = 0; k < MEL_FFT_BINS; ++k) {
        const float* c = t.cosines.data() + size_t(k) * MEL_N_FFT;
        const float* s = t.sines.data() + size_t(k) * MEL_N_FFT;
        double re = 0, im = 0;
        for (int n = 0; n < MEL_N_FFT; ++n) {
          re += double(frame[size_t(n)]) * c[n];
          im += double(frame[size_t(n)]) * s[n];
        }
        power[size_t(k)] = float(re * re + im * im);
      }
      for (int m = 0; m < n_mels; ++m) {
        const float* row = filters.data() + size_t(m) * MEL_FFT_BINS;
        double sum = 0;
        for (int k = 0; k < MEL_FFT_BINS; ++k) sum += double(row[k]) * power[size_t(k)];
        mel.values[size_t(m) * size_t(mel.n_frames) + size_t(f)] = float(std::log10(std::max(sum, 1e-10)));
      }
    }
  };
  const int64_t workers = std::clamp<int64_t>(threads, 1, std::max<int64_t>(1, mel.n_frames));
  std::vector<std::thread> pool;
  for (int64_t w = 1; w < workers; ++w) {
    pool.emplace_back(work, mel.n_frames * w / workers, mel.n_frames * (w + 1) / workers);
  }
  work(0, mel.n_frames / workers);
  for (std::thread& thread : pool) thread.join();

  if (!mel.values.empty()) {
    const float peak = *std::max_element(mel.values.begin(), mel.values.end());
    for (float& v : mel.values) v = (std::max(v, peak - 8.0f) + 4.0f) / 4.0f;
  }
  return mel;
}

}  // namespace stepquill::transcription
