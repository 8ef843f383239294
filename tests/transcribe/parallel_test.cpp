#include "transcribe_worker/whisper/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace stepquill::transcription {
namespace {

TEST(ParallelFor, EveryIndexOnceWhateverTheThreadsAndGrain) {
  for (const int threads : {1, 3, 8}) {
    set_parallel_threads(threads);
    EXPECT_EQ(parallel_threads(), threads);
    for (const int64_t count : {0, 1, 7, 1000}) {
      for (const int64_t grain : {1, 16, 5000}) {
        std::vector<std::atomic<int>> seen(static_cast<size_t>(count));
        parallel_for(count, grain, [&](int64_t begin, int64_t end) {
          EXPECT_LT(begin, end);
          for (int64_t i = begin; i < end; ++i) seen[size_t(i)]++;
        });
        for (int64_t i = 0; i < count; ++i) ASSERT_EQ(seen[size_t(i)].load(), 1) << threads << "/" << count << "/" << grain;
      }
    }
  }
  set_parallel_threads(1);
}

TEST(ParallelFor, APiecesErrorReachesTheCallerAndThePoolGoesOn) {
  set_parallel_threads(4);
  EXPECT_THROW(parallel_for(100, 1,
                            [](int64_t begin, int64_t end) {
                              if (begin <= 50 && 50 < end) throw std::runtime_error("piece failed");
                            }),
               std::runtime_error);
  std::atomic<int64_t> total{0};
  parallel_for(100, 1, [&](int64_t begin, int64_t end) { total += end - begin; });
  EXPECT_EQ(total.load(), 100);
  set_parallel_threads(1);
}

// Every piece has finished when parallel_for returns: right after the pool was remade
// (its new threads start late), after the threads went to sleep between jobs, and when
// the caller must sleep until the last slow piece is done.
TEST(ParallelFor, ReturnsOnlyWhenEveryPieceIsDone) {
  using namespace std::chrono_literals;
  const auto slow_job = [](std::chrono::microseconds piece_time) {
    std::atomic<int64_t> done{0};
    parallel_for(16, 1, [&](int64_t begin, int64_t end) {
      std::this_thread::sleep_for(piece_time);
      done += end - begin;
    });
    return done.load();
  };
  for (int round = 0; round < 100; ++round) {
    set_parallel_threads(round % 2 ? 4 : 3);
    ASSERT_EQ(slow_job(100us), 16) << "round " << round;
  }
  for (int round = 0; round < 20; ++round) {
    std::this_thread::sleep_for(2ms);  // longer than the threads poll before sleeping
    ASSERT_EQ(slow_job(round % 2 ? 0us : 1000us), 16) << "round " << round;
  }
  set_parallel_threads(1);
}

}  // namespace
}  // namespace stepquill::transcription
