#include "Async/WorkerPool.h"

#include <stdexcept>

namespace murmelode {

WorkerPool& WorkerPool::shared() {
    // Never destroyed: workers may outlive static destruction at exit.
    static WorkerPool* pool = new WorkerPool();
    return *pool;
}

WorkerPool::WorkerPool(std::chrono::milliseconds idleRetire, ThreadStarter startThread)
    : idleRetire_(idleRetire), startThread_(std::move(startThread)) {
    if (!startThread_) startThread_ = [](std::function<void()> run) { std::thread(std::move(run)).detach(); };
}

WorkerPool::~WorkerPool() { shutdown(std::chrono::seconds(60)); }

void WorkerPool::submit(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) throw std::runtime_error("The worker pool is shutting down.");
        jobs_.push_back(std::move(job));
        if (idle_ < jobs_.size()) {
            ++threads_;
            // Started under the lock, so no other thread can take the job before we
            // know whether it will run: a caller told of a failure must never see
            // the job run as well.
            try {
                startThread_([this] { workerLoop(); });
            } catch (...) {
                jobs_.pop_back();
                --threads_;
                doneCv_.notify_all();
                throw;
            }
            return;
        }
    }
    cv_.notify_one();
}

void WorkerPool::workerLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (jobs_.empty()) {
            if (stopping_) break;
            ++idle_;
            bool woke = cv_.wait_for(lock, idleRetire_, [&] { return !jobs_.empty() || stopping_; });
            --idle_;
            if (!woke) break;  // idle too long
            continue;
        }
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
    }
    --threads_;
    doneCv_.notify_all();
}

bool WorkerPool::shutdown(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    cv_.notify_all();
    return doneCv_.wait_for(lock, timeout, [&] { return threads_ == 0; });
}

std::size_t WorkerPool::threadCount() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

}  // namespace murmelode
