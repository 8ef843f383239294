// Jobs 0..count-1 shared out over up to `threads` threads, the caller's among them: each
// thread takes the next job not yet taken. The first error a job raises is raised again
// once every thread has finished.
//
//   over_cores(steps.size(), platform::usable_cores(), [&](size_t k) { read(steps[k]); });
#pragma once

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace stepquill {

template <class Job>
void over_cores(size_t count, size_t threads, const Job& job) {
  std::atomic<size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_lock;
  const auto work = [&] {
    for (size_t k; (k = next.fetch_add(1)) < count;) {
      try {
        job(k);
      } catch (...) {
        std::lock_guard<std::mutex> hold(failure_lock);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  std::vector<std::thread> pool;
  try {
    for (size_t i = 1; i < std::min(count, threads); ++i) pool.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads than asked for: the ones there are share the jobs.
  }
  work();
  for (std::thread& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace stepquill
