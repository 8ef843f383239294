#include "platform/linux/cursor_timeline.h"

#include <algorithm>

namespace stepquill::platform {

void CursorHistory::add(const CursorSample& sample) {
  std::lock_guard<std::mutex> hold(lock_);
  // Streams of several monitors report on threads of their own, so a sample may come a
  // little after a later one: it goes to its place in time.
  const auto place = std::upper_bound(samples_.begin(), samples_.end(), sample.time_us,
                                      [](int64_t t, const CursorSample& s) { return t < s.time_us; });
  samples_.insert(place, sample);
  // A stationary pointer reports nothing new: its last sample must stay however old it is,
  // so the history is bounded by count, never by age.
  while (samples_.size() > capacity_) samples_.pop_front();
}

std::optional<CursorSample> CursorHistory::position_at(int64_t time_us) const {
  std::lock_guard<std::mutex> hold(lock_);
  if (samples_.empty()) return std::nullopt;
  const auto after = std::upper_bound(samples_.begin(), samples_.end(), time_us,
                                      [](int64_t t, const CursorSample& s) { return t < s.time_us; });
  return after == samples_.begin() ? *after : *std::prev(after);
}

void CursorHistory::clear() {
  std::lock_guard<std::mutex> hold(lock_);
  samples_.clear();
}

CursorTimeline& desktop_cursor_timeline() {
  static CursorHistory history;
  return history;
}

}  // namespace stepquill::platform
