// WAV files of the recordings: audio.wav and dictate.wav, mono 16-bit PCM.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "pipeline/session/json_io.h"  // FileError

namespace stepquill {

// Writes mono float samples as 16-bit PCM, converted by libsndfile's defaults. The file
// appears under its name only when `finish` succeeds, replacing any earlier one.
//
//   WavWriter wav(dir / "audio.wav", 16000);
//   for (const auto& block : blocks) wav.write(block.data(), block.size());
//   wav.finish();
class WavWriter {
 public:
  WavWriter(const std::filesystem::path& path, int64_t rate_hz);  // raises FileError
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  void write(const float* samples, size_t count);  // raises FileError
  void finish();                                   // raises FileError

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

struct MonoAudio {
  std::vector<float> samples;  // the channels mixed down, in -1..1
  int64_t rate_hz = 0;
};

// Reads any WAV (or other libsndfile format); raises FileError when it cannot.
MonoAudio read_mono_audio(const std::filesystem::path& path);

}  // namespace stepquill
