/*
 * Keeps jobs and timers under one mutex and runs them one at a time from runUntil, which fetches
 * each through next. Posting wakes a waiting loop, and a job runs with the mutex released, so it
 * may post more work itself.
 */
#include "e2e/RunLoop.h"

#include <chrono>

namespace murmelode::test {

RunLoop::RunLoop() : owner_(std::this_thread::get_id()) {}

void RunLoop::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    cv_.notify_all();
}

TimerHandle RunLoop::postAfter(double seconds, std::function<void()> job) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(mutex_);
        // The sequence number keeps timers due at the same moment in posting order; a negative
        // delay counts as zero.
        timers_.emplace(std::make_pair(now() + std::max(0.0, seconds), sequence_++), Timer{std::move(job), cancelled});
    }
    cv_.notify_all();
    return TimerHandle(cancelled);
}

double RunLoop::now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool RunLoop::isCurrentThread() const { return std::this_thread::get_id() == owner_; }

std::function<void()> RunLoop::next(double deadline) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!jobs_.empty()) {
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            return job;
        }
        double t = now();
        while (!timers_.empty() && timers_.begin()->first.first <= t) {
            auto timer = std::move(timers_.begin()->second);
            timers_.erase(timers_.begin());
            if (!timer.cancelled->load()) return std::move(timer.job);
        }
        // Reached only when no job and no due timer is ready.
        if (t >= deadline) return {};
        double wake = deadline;
        if (!timers_.empty()) wake = std::min(wake, timers_.begin()->first.first);
        cv_.wait_for(lock, std::chrono::duration<double>(wake - t));
    }
}

bool RunLoop::runUntil(const std::function<bool()>& done, double timeout) {
    const double deadline = now() + timeout;
    if (done()) return true;
    while (auto job = next(deadline)) {
        job();
        // Frees what the job captured before done is checked, so the condition sees the effects of
        // that release too.
        job = nullptr;
        if (done()) return true;
    }
    return done();
}

void RunLoop::runFor(double seconds) {
    runUntil([] { return false; }, seconds);
}

}  // namespace murmelode::test
