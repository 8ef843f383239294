// Memory held by a long narration: an hour of microphone blocks (as the audio thread
// delivers them, 512 frames at 16 kHz) fed to a recording, then written at the stop.
// Usage: narration_memory_bench [MINUTES]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

#include "engine/capture_engine.h"
#include "platform/system.h"

namespace {

double resident_mb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace stepquill;
  const double minutes = argc > 1 ? std::atof(argv[1]) : 60.0;
  const fs::path dir = platform::make_temp_dir("stepquill-bench-");
  Settings cfg(Json{{"capture_video", false}});
  // No microphone is opened: the blocks come from this loop instead of the audio thread.
  CaptureEngine engine(cfg, dir, {}, nullptr, nullptr, &ActiveClock::Clock::now,
                       [](int64_t, platform::AudioBlockHandler) -> std::unique_ptr<platform::AudioInput> {
                         throw platform::AudioError("no microphone in this benchmark");
                       });
  const fs::path session = engine.start_session("long narration");
  const double before = resident_mb();
  constexpr size_t BLOCK = 512;
  const size_t blocks = size_t(minutes * 60.0 * 16000.0 / BLOCK);
  std::vector<float> block(BLOCK);
  for (size_t i = 0; i < blocks; ++i) {
    for (size_t j = 0; j < BLOCK; ++j) block[j] = float((i * BLOCK + j) % 2000) / 4000.0f - 0.25f;
    engine._on_narration_block(block.data(), BLOCK);
  }
  const double held = resident_mb() - before;
  const double samples = double(blocks * BLOCK);
  const auto started = std::chrono::steady_clock::now();
  engine.stop_session();
  const double write_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::error_code ec;
  const auto wav_bytes = fs::file_size(session / "audio.wav", ec);
  std::printf("narration of %.0f min: %.0f samples held in %.1f MB = %.2f bytes per sample; "
              "audio.wav (%.1f MB) written in %.2f s\n",
              minutes, samples, held, held * 1e6 / samples, double(wav_bytes) / 1e6, write_s);
  fs::remove_all(dir, ec);
  return 0;
}
