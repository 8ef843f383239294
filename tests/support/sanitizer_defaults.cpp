// The sanitizers' options for every test program, compiled in so that ctest, a debugger
// and a plain run of the program all get them. LSAN_OPTIONS and friends still override.
#include <cstdlib>

extern "C" {

const char* __lsan_default_options() { return "suppressions=" STEPQUILL_LSAN_SUPPRESSIONS; }
const char* __tsan_default_options() { return "suppressions=" STEPQUILL_TSAN_SUPPRESSIONS; }

#ifdef STEPQUILL_SLOW_UNWIND
// The audio stack's leaks are told apart by a frame deep in their stack, which only the
// slow unwinder reaches.
const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif
}

#ifdef STEPQUILL_SLOW_UNWIND
namespace {
// The programs these tests start (the recorder, the pipeline) open the microphone too.
const bool children_unwind_slowly = [] { return setenv("ASAN_OPTIONS", "fast_unwind_on_malloc=0", 0) == 0; }();
}  // namespace
#endif
