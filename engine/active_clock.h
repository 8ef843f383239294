// A stopwatch of active time: it stands still while a session is paused.
#pragma once

#include <chrono>
#include <mutex>

namespace stepquill {

class ActiveClock {
 public:
  using Clock = std::chrono::steady_clock;
  using Source = Clock::time_point (*)();
  // `source` reads the monotonic clock; tests pass one they move by hand.
  explicit ActiveClock(Source source = &Clock::now) : source_(source) {}

  void start();
  void pause();
  void resume();
  // Active seconds; 0 for a clock never started.
  double now() const;

 private:
  Source source_;
  mutable std::mutex lock_;  // each operation is atomic with respect to the others
  double accum_ = 0.0;
  Clock::time_point t0_{};
  bool running_ = false;
};

}  // namespace stepquill
