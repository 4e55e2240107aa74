#include "Async/ParallelFor.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace murmelode {

namespace {

struct Shared {
    const std::function<void(std::size_t)>* work = nullptr;
    std::size_t count = 0;
    std::size_t grain = 1;
    std::size_t chunks = 0;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::condition_variable allDone;
    std::size_t done = 0;
    std::exception_ptr error;

    // Takes chunks until none is left. `work` is only touched for a chunk taken
    // here, and the caller waits for every taken chunk: a helper that starts
    // after the caller returned finds nothing to take.
    void drain() {
        for (;;) {
            const std::size_t chunk = next.fetch_add(1);
            if (chunk >= chunks) return;
            if (!failed.load()) {
                try {
                    const std::size_t end = std::min(count, (chunk + 1) * grain);
                    for (std::size_t i = chunk * grain; i < end; ++i) (*work)(i);
                } catch (...) {
                    std::lock_guard lock(mutex);
                    if (!error) error = std::current_exception();
                    failed.store(true);
                }
            }
            std::lock_guard lock(mutex);
            if (++done == chunks) allDone.notify_all();
        }
    }
};

}  // namespace

void parallelFor(std::size_t count, const std::function<void(std::size_t)>& work, std::size_t grain,
                 std::size_t maxThreads, WorkerPool& pool) {
    if (count == 0) return;
    grain = std::max<std::size_t>(grain, 1);
    const std::size_t chunks = (count + grain - 1) / grain;
    if (maxThreads == 0) maxThreads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    const std::size_t helpers = std::min(chunks, maxThreads) - 1;
    if (helpers == 0) {
        for (std::size_t i = 0; i < count; ++i) work(i);
        return;
    }

    auto shared = std::make_shared<Shared>();
    shared->work = &work;
    shared->count = count;
    shared->grain = grain;
    shared->chunks = chunks;
    for (std::size_t h = 0; h < helpers; ++h) {
        try {
            pool.submit([shared] { shared->drain(); });
        } catch (const std::exception&) {
            break;  // a pool that is shutting down: the caller does the rest
        }
    }
    shared->drain();
    std::unique_lock lock(shared->mutex);
    shared->allDone.wait(lock, [&] { return shared->done == shared->chunks; });
    if (shared->error) std::rethrow_exception(shared->error);
}

}  // namespace murmelode
