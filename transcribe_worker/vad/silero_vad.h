// The Silero voice-activity network at 16 kHz, run by our own code from the weights in its
// ONNX file: each 512-sample window, with the 64 samples before it as context, goes through
// a learned short-time Fourier transform, four convolutions, an LSTM cell whose state runs
// on from window to window, and a sigmoid: the probability that the window is speech.
//
//   SileroVad vad(read_onnx_tensors("silero_vad.onnx"), "silero_vad.onnx");  // ModelError
//   std::vector<float> p = vad.probabilities(samples);                        // one per window
#pragma once

#include <array>
#include <string>
#include <vector>

#include "transcribe_worker/vad/onnx_tensors.h"

namespace stepquill::transcription {

inline constexpr int VAD_WINDOW = 512;   // samples at 16 kHz: 32 ms
inline constexpr int VAD_CONTEXT = 64;

class SileroVad {
 public:
  // Takes the 16 kHz branch's tensors; `file` names the model in errors.
  SileroVad(const OnnxTensors& tensors, const std::string& file);

  // Back to the start of a recording: no context, a zero state.
  void reset();
  // The next window's speech probability (`window` holds VAD_WINDOW samples).
  float next(const float* window);
  // Every window of `samples` from a fresh start, the last one padded with silence.
  std::vector<float> probabilities(const std::vector<float>& samples);

 private:
  struct Conv {
    std::vector<float> weight, bias;  // weight: out x in x kernel
    int in = 0, out = 0, kernel = 0, stride = 1, pad = 0;
  };
  std::vector<float> convolve(const Conv& conv, const std::vector<float>& x, int frames, int& out_frames) const;

  Conv stft_;
  std::array<Conv, 4> encoder_;
  std::vector<float> w_ih_, w_hh_, b_ih_, b_hh_, out_w_;
  float out_b_ = 0;
  std::vector<float> context_, h_, c_;
};

}  // namespace stepquill::transcription
