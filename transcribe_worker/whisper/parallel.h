// The Whisper engine's threads: one pool for the whole process, whose workers split a range
// of work with the calling thread. OpenBLAS runs single-threaded inside them, so the two
// never compete for the same cores.
#pragma once

#include <cstdint>
#include <functional>

namespace stepquill::transcription {

// How many threads (the caller included) the next parallel_for uses; at least 1.
void set_parallel_threads(int threads);
int parallel_threads();

// Calls `work(begin, end)` on consecutive pieces of [0, count), each at least `grain` long
// (the last may be shorter), spread over the pool; returns when all are done. The first
// exception a piece raises is raised again here. Not reentrant: `work` must not call it.
void parallel_for(int64_t count, int64_t grain, const std::function<void(int64_t begin, int64_t end)>& work);

}  // namespace stepquill::transcription
