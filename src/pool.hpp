// The process-wide work-stealing worker pool and its one primitive, the
// indexed parallel map (also nested from inside a pool task).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <vector>

namespace trazel::pool {

// The pool is created at the first call of any function below: W workers,
// W being the processors this process may run on, or TRAZEL_NUM_THREADS when
// that holds a positive decimal number. If its threads cannot be started, that
// call and every later one throws InternalFault. A forked child builds a pool
// of its own at its first call.
//
// Each worker has a deque of its own; idle workers take the oldest task of
// another before they take a new call from outside the pool. A worker with
// nothing to do keeps looking for about 100 us, so that back-to-back calls
// find it ready, and then sleeps; at most min(W, processors) workers look at
// once. A call from outside the pool wakes the sleepers its split will use
// before it waits. Queueing work from a worker wakes at most one sleeper, and
// none while as many workers are looking as there is work queued or as many
// are awake as there are processors; a taken half that ends wakes only the
// worker waiting for it, if it sleeps. With more workers than processors, the
// caller from outside looks while it waits (after 5 ms, then every
// millisecond) whether the work queued in each deque and in the queue of calls
// is being taken, and for each queue whose work was not it wakes a sleeper
// past that cap: the workers awake may be blocked inside their leaves. A call
// is split for min(W, processors) workers at most, so its tasks do not
// multiply with W.

// Number of workers W; creates the pool on first use.
std::size_t worker_count();

// Calls leaf(begin, end) for disjoint ranges covering [0, n), each on some
// thread, and returns when all have ended. Creates the pool (also for n <= 1).
// n <= 1 runs on the caller; from outside the pool the caller only waits.
// Called from a leaf, the nested call runs on that worker and idle workers
// take parts of it. A fault thrown by a leaf ends the call (leaves not yet
// started are dropped) and is rethrown here once no leaf of this call runs.
void parallel_for(std::uint64_t n, const std::function<void(std::uint64_t, std::uint64_t)>& leaf);

// Result i at position i, whatever the scheduling.
template <class F>
auto parallel_map(std::uint64_t n, F&& element) -> std::vector<std::invoke_result_t<F&, std::uint64_t>> {
  using R = std::invoke_result_t<F&, std::uint64_t>;
  if constexpr (std::is_same_v<R, bool>) {
    // std::vector<bool> packs neighbours into one word, which leaves on
    // different threads would rewrite at once: a byte each, packed after.
    const auto bytes = parallel_map(n, [&](std::uint64_t i) -> unsigned char { return element(i); });
    return std::vector<bool>(bytes.begin(), bytes.end());
  } else {
    std::vector<R> out(n);
    parallel_for(n, [&](std::uint64_t begin, std::uint64_t end) {
      for (std::uint64_t i = begin; i < end; ++i) out[i] = element(i);
    });
    return out;
  }
}

}  // namespace trazel::pool
