#include "Views/Components/PaintThreads.h"

#include "Async/WorkerPool.h"

#include <QThreadPool>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace murmelode {

namespace {

// Jobs that each hold their thread until all have started: the pool can only
// run them by making one thread per job. Bounded, so a thread the system refuses
// never leaves the painter's pool blocked.
struct Gathering {
    explicit Gathering(int expected) : expected(expected) {}
    void arriveAndWait() {
        std::unique_lock lock(mutex);
        if (++arrived == expected) all.notify_all();
        all.wait_for(lock, std::chrono::seconds(2), [this] { return arrived >= expected; });
    }
    const int expected;
    int arrived = 0;
    std::mutex mutex;
    std::condition_variable all;
};

}  // namespace

void keepPaintThreadsReady() {
    QThreadPool* pool = QThreadPool::globalInstance();
    if (!pool) return;
    pool->setExpiryTimeout(-1);
    const int count = pool->maxThreadCount();
    if (count <= 0) return;
    auto gathering = std::make_shared<Gathering>(count);
    // The pool makes its threads on the thread that starts the jobs.
    try {
        WorkerPool::shared().submit([pool, gathering, count] {
            for (int i = 0; i < count; ++i) pool->start([gathering] { gathering->arriveAndWait(); });
        });
    } catch (...) {
        // No worker to be had: the painter makes its threads when it first needs them.
    }
}

}  // namespace murmelode
