#pragma once

#include "Async/WorkerPool.h"

#include <cstddef>
#include <functional>

namespace murmelode {

// Runs work(i) for every i in [0, count), in chunks of `grain` indices, on the
// calling thread and up to `maxThreads` - 1 threads of the pool (0: one per
// core, at most 8), and returns when every call has ended. The caller blocks
// and takes part, so the work finishes even when the pool is busy or shutting
// down; `work` may capture the caller's locals by reference.
//
// work must be safe to call from several threads at once on different indices.
// The first exception it throws is rethrown here once the calls in flight have
// ended; chunks not yet begun are skipped then.
void parallelFor(std::size_t count, const std::function<void(std::size_t)>& work, std::size_t grain = 1,
                 std::size_t maxThreads = 0, WorkerPool& pool = WorkerPool::shared());

}  // namespace murmelode
