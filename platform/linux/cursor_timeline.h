// Where the pointer was, and when. On Wayland no program may ask where the pointer is; the
// screen-cast streams report it with their frames instead, and a click read from the input
// devices takes the position the pointer had at its own time.
//
//   desktop_cursor_timeline().add({now_us, 640, 400});               // the stream's side
//   auto at = desktop_cursor_timeline().position_at(press_time_us);  // the input side
//
// Times are CLOCK_MONOTONIC microseconds, the clock input events carry; positions are
// virtual-desktop pixels, the space of the screen grabber's monitors.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace stepquill::platform {

struct CursorSample {
  int64_t time_us = 0;
  double x = 0, y = 0;
  bool operator==(const CursorSample&) const = default;
};

class CursorTimeline {
 public:
  virtual ~CursorTimeline() = default;
  virtual void add(const CursorSample& sample) = 0;
  // Where the pointer was at `time_us`: the last sample at or before it, however old, as a
  // pointer at rest reports nothing new; a later sample is a move after that time, and is
  // taken only when nothing came before. None before the first sample.
  virtual std::optional<CursorSample> position_at(int64_t time_us) const = 0;
};

// The last samples, kept in time order; safe to fill and read from different threads.
class CursorHistory final : public CursorTimeline {
 public:
  explicit CursorHistory(size_t capacity = 4096) : capacity_(capacity) {}
  void add(const CursorSample& sample) override;
  std::optional<CursorSample> position_at(int64_t time_us) const override;
  void clear();

 private:
  size_t capacity_;
  mutable std::mutex lock_;
  std::deque<CursorSample> samples_;
};

// A time on the steady clock (CLOCK_MONOTONIC) as the samples carry it.
inline int64_t monotonic_us(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

// The one timeline of this process, which the screen-cast streams fill.
CursorTimeline& desktop_cursor_timeline();

}  // namespace stepquill::platform
