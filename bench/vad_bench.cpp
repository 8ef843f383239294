// The voice-activity network alone, on one thread: seconds of audio per second of work.
//   vad_bench MODEL.onnx AUDIO.wav   ->   {"audio_s": ..., "vad_s": ..., "real_time_factor": ...}
#include <chrono>
#include <cstdio>
#include <iostream>

#include "pipeline/session/wav.h"
#include "transcribe_worker/vad/onnx_tensors.h"
#include "transcribe_worker/vad/silero_vad.h"
#include "transcribe_worker/vad/speech_chunks.h"
#include "transcribe_worker/whisper/matmul.h"

using namespace stepquill;
using namespace stepquill::transcription;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: vad_bench MODEL.onnx AUDIO.wav\n";
    return 2;
  }
  const std::vector<float> samples = read_mono_audio(argv[2]).samples;
  set_matmul_threads(1);
  SileroVad vad(read_onnx_tensors(argv[1]), argv[1]);
  const auto start = std::chrono::steady_clock::now();
  const auto spans = speech_spans(vad.probabilities(samples), int64_t(samples.size()));
  const double vad_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double audio_s = double(samples.size()) / 16000.0;
  std::printf("{\"audio_s\": %.1f, \"vad_s\": %.3f, \"real_time_factor\": %.4f, \"stretches\": %zu}\n", audio_s, vad_s,
              vad_s / audio_s, spans.size());
  return 0;
}
