#include "engine/active_clock.h"

namespace stepquill {

namespace {
double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }
}  // namespace

void ActiveClock::start() {
  std::lock_guard<std::mutex> hold(lock_);
  accum_ = 0.0;
  t0_ = source_();
  running_ = true;
}

void ActiveClock::pause() {
  std::lock_guard<std::mutex> hold(lock_);
  if (!running_) return;
  accum_ += seconds(source_() - t0_);
  running_ = false;
}

void ActiveClock::resume() {
  std::lock_guard<std::mutex> hold(lock_);
  if (running_) return;
  t0_ = source_();
  running_ = true;
}

double ActiveClock::now() const {
  std::lock_guard<std::mutex> hold(lock_);
  return running_ ? accum_ + seconds(source_() - t0_) : accum_;
}

}  // namespace stepquill
