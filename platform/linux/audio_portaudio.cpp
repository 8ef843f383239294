// Microphone input through PortAudio. The library is initialised for each stream and
// terminated when the last one closes, so a microphone plugged in after start-up is seen
// by the next recording.
#include <portaudio.h>

#include <chrono>
#include <mutex>
#include <string>

#include "platform/audio.h"
#include "platform/linux/quiet_stderr.h"

namespace stepquill::platform {

namespace {

std::mutex library_lock;  // Pa_Initialize and Pa_Terminate are not thread-safe

std::string describe(PaError error) {
  return std::string(Pa_GetErrorText(error)) + " [PaErrorCode " + std::to_string(error) + "]";
}

class PortAudioInput final : public AudioInput {
 public:
  PortAudioInput(int64_t rate_hz, AudioBlockHandler handler) : handler_(std::move(handler)), rate_hz_(double(rate_hz)) {
    std::lock_guard<std::mutex> hold(library_lock);
    {
      // Probing ALSA and JACK prints pages of notes about absent devices.
      QuietStderr quiet;
      const PaError init = Pa_Initialize();
      if (init != paNoError) throw AudioError(describe(init));
    }
    initialised_ = true;
    PaError opened = paDeviceUnavailable;
    if (const PaDeviceIndex device = Pa_GetDefaultInputDevice(); device != paNoDevice) {
      PaStreamParameters input{};
      input.device = device;
      input.channelCount = 1;
      input.sampleFormat = paFloat32;
      // The device's latency for recording rather than for live monitoring: with the
      // lowest one the PulseAudio route loses blocks whenever another stream starts.
      input.suggestedLatency = Pa_GetDeviceInfo(device)->defaultHighInputLatency;
      QuietStderr quiet;
      opened = Pa_OpenStream(&stream_, &input, nullptr, double(rate_hz), paFramesPerBufferUnspecified, paNoFlag,
                             &PortAudioInput::deliver, this);
    }
    if (opened != paNoError) {
      stream_ = nullptr;
      release_library_locked();
      throw AudioError(describe(opened));
    }
    if (const PaStreamInfo* info = Pa_GetStreamInfo(stream_)) input_latency_s_ = info->inputLatency;
  }

  ~PortAudioInput() override { close(); }

  void start() override {
    std::lock_guard<std::mutex> hold(library_lock);
    if (!stream_) throw AudioError("the stream is closed");
    const PaError started = Pa_StartStream(stream_);
    if (started != paNoError) throw AudioError(describe(started));
  }

  void close() noexcept override {
    std::lock_guard<std::mutex> hold(library_lock);
    if (stream_) {
      // Pa_StopStream returns only once the callback has finished for good.
      Pa_StopStream(stream_);
      Pa_CloseStream(stream_);
      stream_ = nullptr;
    }
    release_library_locked();
  }

 private:
  static int deliver(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                     PaStreamCallbackFlags, void* self) {
    const auto arrived = std::chrono::steady_clock::now();
    auto* stream = static_cast<PortAudioInput*>(self);
    if (!input) return paContinue;
    // The ADC time is on the host API's clock (the wall clock under ALSA): only its distance
    // from that clock's present is used. The arrival time is late by whatever delayed this
    // callback, so it serves only where the host API gives no ADC time.
    double age_s = double(frames) / stream->rate_hz_ + stream->input_latency_s_;
    if (time && time->currentTime > 0 && time->inputBufferAdcTime > 0) {
      const double reported = time->currentTime - time->inputBufferAdcTime;
      if (reported >= 0 && reported < 10) age_s = reported;
    }
    const auto captured =
        arrived - std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(age_s));
    stream->handler_(static_cast<const float*>(input), frames, captured);
    return paContinue;
  }

  void release_library_locked() noexcept {
    QuietStderr quiet;  // JACK's client says goodbye on the way out
    if (initialised_) Pa_Terminate();
    initialised_ = false;
  }

  AudioBlockHandler handler_;
  double rate_hz_;
  double input_latency_s_ = 0;
  PaStream* stream_ = nullptr;
  bool initialised_ = false;
};

}  // namespace

std::unique_ptr<AudioInput> open_default_input(int64_t rate_hz, AudioBlockHandler handler) {
  return std::make_unique<PortAudioInput>(rate_hz, std::move(handler));
}

}  // namespace stepquill::platform
