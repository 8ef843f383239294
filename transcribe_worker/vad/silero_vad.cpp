#include "transcribe_worker/vad/silero_vad.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>

#include "transcribe_worker/speech_engine.h"

namespace stepquill::transcription {

namespace {

constexpr int HIDDEN = 128;
constexpr int FFT_BINS = 129;          // of the 256-point transform
constexpr int STFT_RIGHT_PAD = 64;     // mirrored past the window's end
const char* const BASIS = "stft.forward_basis_buffer";

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

}  // namespace

SileroVad::SileroVad(const OnnxTensors& tensors, const std::string& file) {
  // The 16 kHz branch is the one whose transform has 256 taps (the 8 kHz one has 128).
  std::string prefix;
  bool found = false;
  for (const auto& [name, tensor] : tensors) {
    if (name.ends_with(BASIS) && tensor.dims == std::vector<int64_t>{2 * FFT_BINS, 1, 256}) {
      prefix = name.substr(0, name.size() - std::string(BASIS).size());
      found = true;
    }
  }
  if (!found) throw ModelError(file + ": not a Silero voice-activity model (no 16 kHz transform)");
  const auto take = [&](const std::string& name, const std::vector<int64_t>& dims) {
    const auto it = tensors.find(prefix + name);
    if (it == tensors.end()) throw ModelError(file + ": tensor \"" + name + "\" is missing");
    if (it->second.dims != dims) throw ModelError(file + ": tensor \"" + name + "\" has the wrong shape");
    return it->second.values;
  };
  stft_ = Conv{take(BASIS, {2 * FFT_BINS, 1, 256}), std::vector<float>(2 * FFT_BINS, 0.0f), 1, 2 * FFT_BINS, 256, 128, 0};
  const int channels[5] = {FFT_BINS, 128, 64, 64, 128};
  const int strides[4] = {1, 2, 2, 1};
  for (int i = 0; i < 4; ++i) {
    const std::string name = "encoder." + std::to_string(i) + ".reparam_conv.";
    encoder_[size_t(i)] = Conv{take(name + "weight", {channels[i + 1], channels[i], 3}), take(name + "bias", {channels[i + 1]}),
                               channels[i], channels[i + 1], 3, strides[i], 1};
  }
  w_ih_ = take("decoder.rnn.weight_ih", {4 * HIDDEN, HIDDEN});
  w_hh_ = take("decoder.rnn.weight_hh", {4 * HIDDEN, HIDDEN});
  b_ih_ = take("decoder.rnn.bias_ih", {4 * HIDDEN});
  b_hh_ = take("decoder.rnn.bias_hh", {4 * HIDDEN});
  out_w_ = take("decoder.decoder.2.weight", {1, HIDDEN, 1});
  out_b_ = take("decoder.decoder.2.bias", {1})[0];
  reset();
}

void SileroVad::reset() {
  context_.assign(VAD_CONTEXT, 0.0f);
  h_.assign(HIDDEN, 0.0f);
  c_.assign(HIDDEN, 0.0f);
}

// x: conv.in rows of `frames`; gives conv.out rows of out_frames, zero-padded by conv.pad.
// As one product: the weights (out x in * kernel) times each output frame's input taps.
std::vector<float> SileroVad::convolve(const Conv& conv, const std::vector<float>& x, int frames, int& out_frames) const {
  out_frames = (frames + 2 * conv.pad - conv.kernel) / conv.stride + 1;
  const int taps = conv.in * conv.kernel;
  std::vector<float> cols(size_t(taps) * size_t(out_frames));
  for (int i = 0; i < conv.in; ++i) {
    for (int k = 0; k < conv.kernel; ++k) {
      float* row = cols.data() + size_t(i * conv.kernel + k) * size_t(out_frames);
      for (int t = 0; t < out_frames; ++t) {
        const int at = t * conv.stride + k - conv.pad;
        row[t] = at >= 0 && at < frames ? x[size_t(i) * size_t(frames) + size_t(at)] : 0.0f;
      }
    }
  }
  std::vector<float> y(size_t(conv.out) * size_t(out_frames));
  for (int o = 0; o < conv.out; ++o) std::fill_n(y.begin() + o * out_frames, out_frames, conv.bias[size_t(o)]);
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, conv.out, out_frames, taps, 1.0f, conv.weight.data(), taps,
              cols.data(), out_frames, 1.0f, y.data(), out_frames);
  return y;
}

float SileroVad::next(const float* window) {
  // The context, the window, then the window's end mirrored (without repeating its last sample).
  const int n = VAD_CONTEXT + VAD_WINDOW;
  std::vector<float> x(size_t(n + STFT_RIGHT_PAD));
  std::copy(context_.begin(), context_.end(), x.begin());
  std::copy(window, window + VAD_WINDOW, x.begin() + VAD_CONTEXT);
  for (int k = 0; k < STFT_RIGHT_PAD; ++k) x[size_t(n + k)] = x[size_t(n - 2 - k)];
  std::copy(x.begin() + n - VAD_CONTEXT, x.begin() + n, context_.begin());

  int frames = 0;
  const std::vector<float> spectrum = convolve(stft_, x, int(x.size()), frames);
  std::vector<float> h(size_t(FFT_BINS) * size_t(frames));
  for (int c = 0; c < FFT_BINS; ++c) {
    for (int t = 0; t < frames; ++t) {
      const float re = spectrum[size_t(c) * size_t(frames) + size_t(t)];
      const float im = spectrum[size_t(c + FFT_BINS) * size_t(frames) + size_t(t)];
      h[size_t(c) * size_t(frames) + size_t(t)] = std::sqrt(re * re + im * im);
    }
  }
  for (const Conv& conv : encoder_) {
    int out_frames = 0;
    h = convolve(conv, h, frames, out_frames);
    frames = out_frames;
    for (float& v : h) v = std::max(v, 0.0f);
  }
  // One frame is left: the LSTM cell's input (gates in the order input, forget, cell, output).
  std::vector<float> gates(4 * HIDDEN);
  for (int g = 0; g < 4 * HIDDEN; ++g) gates[size_t(g)] = b_ih_[size_t(g)] + b_hh_[size_t(g)];
  cblas_sgemv(CblasRowMajor, CblasNoTrans, 4 * HIDDEN, HIDDEN, 1.0f, w_ih_.data(), HIDDEN, h.data(), frames, 1.0f,
              gates.data(), 1);
  cblas_sgemv(CblasRowMajor, CblasNoTrans, 4 * HIDDEN, HIDDEN, 1.0f, w_hh_.data(), HIDDEN, h_.data(), 1, 1.0f,
              gates.data(), 1);
  double out = out_b_;
  for (int k = 0; k < HIDDEN; ++k) {
    const float i = sigmoid(gates[size_t(k)]), f = sigmoid(gates[size_t(HIDDEN + k)]);
    const float g = std::tanh(gates[size_t(2 * HIDDEN + k)]), o = sigmoid(gates[size_t(3 * HIDDEN + k)]);
    c_[size_t(k)] = f * c_[size_t(k)] + i * g;
    h_[size_t(k)] = o * std::tanh(c_[size_t(k)]);
    out += double(out_w_[size_t(k)]) * std::max(h_[size_t(k)], 0.0f);
  }
  return sigmoid(float(out));
}

std::vector<float> SileroVad::probabilities(const std::vector<float>& samples) {
  reset();
  std::vector<float> out;
  std::vector<float> window(VAD_WINDOW);
  for (size_t at = 0; at < samples.size(); at += VAD_WINDOW) {
    const size_t count = std::min<size_t>(VAD_WINDOW, samples.size() - at);
    std::fill(std::copy_n(samples.begin() + int64_t(at), count, window.begin()), window.end(), 0.0f);
    out.push_back(next(window.data()));
  }
  return out;
}

}  // namespace stepquill::transcription
