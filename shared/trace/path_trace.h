// Path trace: counters that record which branch of the code ran, so that a
// test can tell that a fast path (MMX, SSE, AVX2) or a rare road (a slice
// abandoned, a run of skipped macroblocks) was really taken.
//
// Each area declares its own counters next to the code that hits them:
//
//     extern trace::Counter VariantCalls[kVariants];   // header
//     trace::Counter VariantCalls[kVariants];          // one source file
//     VariantCalls[v].Hit();                           // where the path runs
//
// and tests read them with Count() or, for what one call did, trace::Since.
// The counters exist only where the build asks for them (OV_PATH_TRACE, on
// in builds with tests): elsewhere a Counter is empty and Hit() compiles to
// nothing, so the libraries users load carry no trace.
#pragma once

#include <cstdint>

#if OV_PATH_TRACE
#include <atomic>
#endif

namespace trace {

#if OV_PATH_TRACE

class Counter {
 public:
  // A relaxed load and store rather than an atomic add: the hot loops that
  // count pay what a plain increment costs (no locked instruction) and two
  // threads counting at once are no data race. Two hits at the same instant
  // on two threads may count as one; tests count on one thread at a time.
  void Hit(uint64_t n = 1) { count_.store(count_.load(std::memory_order_relaxed) + n, std::memory_order_relaxed); }
  uint64_t Count() const { return count_.load(std::memory_order_relaxed); }
  void Reset() { count_.store(0, std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> count_{0};
};

// What a counter gained since this object was made.
class Since {
 public:
  explicit Since(const Counter &c) : counter_(c), start_(c.Count()) {}
  uint64_t operator()() const { return counter_.Count() - start_; }

 private:
  const Counter &counter_;
  uint64_t start_;
};

#else

class Counter {
 public:
  void Hit(uint64_t = 1) {}
};

#endif

}  // namespace trace
