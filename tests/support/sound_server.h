// A private PulseAudio server whose default microphone is the monitor of a null sink:
// what a test plays into the sink is what the default input device records.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace stepquill::test {

class PrivateSoundServer {
 public:
  static constexpr int RATE_HZ = 16000;
  // Points XDG_RUNTIME_DIR and PULSE_SERVER at the server for the life of the object.
  PrivateSoundServer();
  ~PrivateSoundServer();
  PrivateSoundServer(const PrivateSoundServer&) = delete;
  PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

  // Plays raw 16-bit mono samples at RATE_HZ into the microphone and waits until done.
  void play(const std::filesystem::path& raw_s16) const;
  std::string server() const { return "unix:" + (folder_.path() / "native").string(); }

 private:
  TempDir folder_;
  std::unique_ptr<ScopedEnv> runtime_env_, server_env_;
  std::unique_ptr<Background> server_, keep_awake_;
};

// Speech, spoken by a synthetic voice: mono 16-bit PCM at 16 kHz, as a WAV file and as raw
// samples ("<path>.raw"). Raises when the speech tools are missing.
void make_speech(const std::string& text, const std::filesystem::path& wav);

// Seconds of the first and last sample louder than `threshold` (of 32767) in a 16-bit mono
// WAV file, from `from_s` on, up to the first stretch of `gap_s` quiet; {-1, -1} if none.
struct Loud {
  double start_s = -1, end_s = -1;
};
Loud find_loud(const std::filesystem::path& wav, double from_s = 0, double gap_s = 1.0, int threshold = 500);

}  // namespace stepquill::test
