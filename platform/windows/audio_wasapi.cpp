// Microphone input through WASAPI in shared mode. The system's mixer converts to mono
// float at the asked rate (AUTOCONVERTPCM with its better resampler), so no device format
// is refused and the blocks arrive as the engine stores them.
//
// Everything COM runs on the stream's own thread, in its own apartment: the caller may be a
// window's thread whose apartment is single-threaded. The constructor waits for that thread
// to open the device, so a missing microphone raises at open as on Linux.
#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <mmreg.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio.h"
#include "platform/windows/handle.h"
#include "platform/windows/wide.h"

namespace stepquill::platform {

namespace {

// KSDATAFORMAT_SUBTYPE_IEEE_FLOAT
constexpr GUID FLOAT_SUBTYPE = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
constexpr REFERENCE_TIME BUFFER_100NS = 2'000'000;  // 200 ms: room for a busy machine

std::string hresult_text(const char* what, HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  return std::string(what) + ": " + system_message(static_cast<unsigned long>(result)) + " [" + code + "]";
}

class WasapiInput final : public AudioInput {
 public:
  WasapiInput(int64_t rate_hz, AudioBlockHandler handler) : rate_hz_(rate_hz), handler_(std::move(handler)) {
    wake_ = Handle(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!wake_) throw AudioError(system_message(GetLastError()));
    thread_ = std::thread([this] { run(); });
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return phase_ != Phase::Opening; });
    if (phase_ == Phase::Failed) {
      hold.unlock();
      thread_.join();
      throw AudioError(error_);
    }
  }

  ~WasapiInput() override { close(); }

  void start() override {
    std::unique_lock<std::mutex> hold(lock_);
    if (phase_ != Phase::Open) throw AudioError(phase_ == Phase::Running ? "already started" : "the stream is closed");
    start_asked_ = true;
    SetEvent(wake_.get());
    changed_.wait(hold, [this] { return phase_ != Phase::Open; });
    if (phase_ != Phase::Running) throw AudioError(error_);
  }

  void close() noexcept override {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_asked_ = true;
    }
    if (wake_) SetEvent(wake_.get());
    if (thread_.joinable()) thread_.join();
  }

 private:
  enum class Phase { Opening, Open, Running, Failed, Closed };

  void set_phase(Phase phase, const std::string& error = {}) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      phase_ = phase;
      if (!error.empty()) error_ = error;
    }
    changed_.notify_all();
  }

  void run() {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    try {
      capture();
    } catch (const AudioError& error) {
      set_phase(Phase::Failed, error.what());
    }
    if (SUCCEEDED(com)) CoUninitialize();
  }

  void capture() {
    const auto check = [](HRESULT result, const char* what) {
      if (FAILED(result)) throw AudioError(hresult_text(what, result));
    };
    Com<IMMDeviceEnumerator> devices;
    check(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                           reinterpret_cast<void**>(&devices.p)),
          "no audio system");
    Com<IMMDevice> device;
    check(devices->GetDefaultAudioEndpoint(eCapture, eConsole, &device.p), "no microphone");
    Com<IAudioClient> client;
    check(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client.p)),
          "the microphone cannot be opened");

    WAVEFORMATEXTENSIBLE format{};
    format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = 1;
    format.Format.nSamplesPerSec = DWORD(rate_hz_);
    format.Format.wBitsPerSample = 32;
    format.Format.nBlockAlign = 4;
    format.Format.nAvgBytesPerSec = DWORD(rate_hz_) * 4;
    format.Format.cbSize = sizeof format - sizeof format.Format;
    format.Samples.wValidBitsPerSample = 32;
    format.dwChannelMask = SPEAKER_FRONT_CENTER;
    format.SubFormat = FLOAT_SUBTYPE;
    Handle ready(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    check(client->Initialize(AUDCLNT_SHAREMODE_SHARED,
                             AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM |
                                 AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY,
                             BUFFER_100NS, 0, &format.Format, nullptr),
          "the microphone refuses mono float at this rate");
    check(client->SetEventHandle(ready.get()), "the microphone cannot signal");
    Com<IAudioCaptureClient> source;
    check(client->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(&source.p)),
          "the microphone gives no capture service");
    set_phase(Phase::Open);

    // Until start() or close().
    for (;;) {
      WaitForSingleObject(wake_.get(), INFINITE);
      std::lock_guard<std::mutex> hold(lock_);
      if (stop_asked_) {
        phase_ = Phase::Closed;
        return;
      }
      if (start_asked_) break;
    }
    check(client->Start(), "the microphone refuses to start");
    set_phase(Phase::Running);

    const HANDLE waits[] = {wake_.get(), ready.get()};
    for (;;) {
      const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, 2000);
      {
        std::lock_guard<std::mutex> hold(lock_);
        if (stop_asked_) break;
      }
      if (woke == WAIT_OBJECT_0 + 1 && !drain(source.p)) break;
    }
    client->Stop();
    set_phase(Phase::Closed);
  }

  // Hands every waiting packet to the handler; false when the device has gone.
  bool drain(IAudioCaptureClient* source) {
    UINT32 waiting = 0;
    while (SUCCEEDED(source->GetNextPacketSize(&waiting)) && waiting > 0) {
      BYTE* data = nullptr;
      UINT32 frames = 0;
      DWORD flags = 0;
      UINT64 position_100ns = 0;  // QueryPerformanceCounter time of the first frame
      if (FAILED(source->GetBuffer(&data, &frames, &flags, nullptr, &position_100ns))) return false;
      if (flags & AUDCLNT_BUFFERFLAGS_SILENT) {
        silence_.assign(frames, 0.0f);
        deliver(silence_.data(), frames, position_100ns);
      } else {
        deliver(reinterpret_cast<const float*>(data), frames, position_100ns);
      }
      source->ReleaseBuffer(frames);
    }
    return true;
  }

  void deliver(const float* samples, size_t count, UINT64 position_100ns) {
    handler_(samples, count, capture_time(position_100ns));
  }

  // The device's time stamp on the steady clock, which counts the same performance counter.
  static std::chrono::steady_clock::time_point capture_time(UINT64 position_100ns) {
    LARGE_INTEGER now{}, frequency{};
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    const auto steady_now = std::chrono::steady_clock::now();
    const double now_100ns = double(now.QuadPart) * 1e7 / double(frequency.QuadPart);
    const double age_100ns = now_100ns > double(position_100ns) ? now_100ns - double(position_100ns) : 0.0;
    return steady_now - std::chrono::nanoseconds(int64_t(age_100ns * 100));
  }

  const int64_t rate_hz_;
  AudioBlockHandler handler_;
  Handle wake_;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable changed_;
  Phase phase_ = Phase::Opening;
  std::string error_;
  bool start_asked_ = false, stop_asked_ = false;
  std::vector<float> silence_;  // stream thread only
};

}  // namespace

std::unique_ptr<AudioInput> open_default_input(int64_t rate_hz, AudioBlockHandler handler) {
  return std::make_unique<WasapiInput>(rate_hz, std::move(handler));
}

}  // namespace stepquill::platform
