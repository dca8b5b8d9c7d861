// Spreading independent pieces of work over the processor's cores, for the few places that
// handle thousands of items at once (listing and hashing a suite's files).
#pragma once

#include <cstddef>
#include <functional>

namespace orx::parallel {

// Calls work(i) for every i in [0, count), on the calling thread and up to max_threads - 1
// helper threads (fewer when there are few items or cores). Items are handed out in increasing
// order. When work throws, items above the lowest failing one are skipped and that failure is
// rethrown once all threads have stopped: the caller sees what a plain loop would have met first.
// `work` must be safe to call from several threads at once for different items.
void for_each_index(size_t count, const std::function<void(size_t)>& work, size_t max_threads = 4);

}  // namespace orx::parallel
