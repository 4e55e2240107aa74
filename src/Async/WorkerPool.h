#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace murmelode {

// Threads for blocking work. The pool grows whenever every thread is busy, so a
// long wait (HTTP, recognition) never holds up other work; idle threads retire.
// Thread-safe.
class WorkerPool {
public:
    static WorkerPool& shared();

    // Starts a detached thread running the function, or throws (as std::thread does
    // when the system has no thread to give). Called with the pool's lock held.
    using ThreadStarter = std::function<void(std::function<void()>)>;

    explicit WorkerPool(std::chrono::milliseconds idleRetire = std::chrono::seconds(30),
                        ThreadStarter startThread = {});
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Throws when the pool is shutting down or no thread can be started; the job is
    // then dropped without running.
    void submit(std::function<void()> job);

    // Stops taking work and waits up to `timeout` for running jobs. Threads still
    // busy afterwards are left detached (the process is about to leave).
    // Returns true when every thread ended.
    bool shutdown(std::chrono::milliseconds timeout);

    std::size_t threadCount() const;

private:
    void workerLoop();

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::condition_variable doneCv_;
    std::deque<std::function<void()>> jobs_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
    std::chrono::milliseconds idleRetire_;
    ThreadStarter startThread_;
};

}  // namespace murmelode
