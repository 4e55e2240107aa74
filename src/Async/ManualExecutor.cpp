/*
 * Runs posted jobs and virtual-time timers on the thread that drives the executor, so a job or
 * timer waits until runUntilIdle, advanceBy or advanceToNextTimer is called. Other threads hand in
 * work through the job queue, and a count of external work keeps runUntilIdle waiting for results
 * still to come. The mutex guards queue, timers, clock and count, and is released before a job is
 * called, so jobs may post or add timers themselves.
 */
#include "Async/ManualExecutor.h"

#include <chrono>
#include <cmath>

namespace murmelode {

ManualExecutor::ManualExecutor() : owner_(std::this_thread::get_id()) {}

void ManualExecutor::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    cv_.notify_all();
}

TimerHandle ManualExecutor::postAfter(double seconds, std::function<void()> job) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    // NaN, negative values and minus infinity become 0, plus infinity becomes 1e18. A NaN in a key
    // would break the map's ordering.
    if (!std::isfinite(seconds) || seconds < 0) seconds = std::isnan(seconds) ? 0 : (seconds < 0 ? 0 : 1e18);
    {
        std::lock_guard lock(mutex_);
        // The sequence number breaks ties: two timers due at 5.0 with numbers 0 and 1 fire in the
        // order they were added.
        timers_.emplace(std::make_pair(now_ + seconds, timerSeq_++), Timer{std::move(job), cancelled});
    }
    cv_.notify_all();
    return TimerHandle(cancelled);
}

double ManualExecutor::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

bool ManualExecutor::isCurrentThread() const { return std::this_thread::get_id() == owner_; }

void ManualExecutor::beginExternalWork() {
    std::lock_guard lock(mutex_);
    ++external_;
}

void ManualExecutor::endExternalWork() {
    {
        std::lock_guard lock(mutex_);
        --external_;
    }
    cv_.notify_all();
}

bool ManualExecutor::runReadyJobs() {
    bool ran = false;
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(mutex_);
            if (jobs_.empty()) return ran;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
        ran = true;
    }
}

bool ManualExecutor::runUntilIdle(double externalTimeout) {
    owner_ = std::this_thread::get_id();
    // Fixed once for the whole call, so time spent running jobs counts towards the timeout too.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(externalTimeout);
    for (;;) {
        runReadyJobs();
        std::unique_lock lock(mutex_);
        // Another thread may have posted after runReadyJobs saw an empty queue and before this
        // lock was taken.
        if (!jobs_.empty()) continue;
        if (external_ == 0) return true;
        if (!cv_.wait_until(lock, deadline, [&] { return !jobs_.empty() || external_ == 0; })) return false;
    }
}

bool ManualExecutor::advanceToNextTimer() {
    Timer timer;
    {
        std::lock_guard lock(mutex_);
        // Cancelled timers are dropped without moving the clock.
        while (!timers_.empty() && timers_.begin()->second.cancelled->load()) timers_.erase(timers_.begin());
        if (timers_.empty()) return false;
        auto it = timers_.begin();
        if (it->first.first > now_) now_ = it->first.first;
        timer = std::move(it->second);
        timers_.erase(it);
    }
    // The flag may have been set after the lock was released. The clock has moved by then, and the
    // call still returns true.
    if (!timer.cancelled->load()) timer.job();
    runUntilIdle();
    return true;
}

void ManualExecutor::advanceBy(double seconds) {
    runUntilIdle();
    double target;
    {
        std::lock_guard lock(mutex_);
        // The target stays fixed while timers add others. From 10, advanceBy(5) aims at 15: a
        // timer due at 12 that re-adds itself every 2 seconds fires at 12 and 14, and the one for
        // 16 stays pending.
        target = now_ + seconds;
    }
    for (;;) {
        Timer timer;
        {
            std::lock_guard lock(mutex_);
            while (!timers_.empty() && timers_.begin()->second.cancelled->load()) timers_.erase(timers_.begin());
            if (timers_.empty() || timers_.begin()->first.first > target) break;
            auto it = timers_.begin();
            if (it->first.first > now_) now_ = it->first.first;
            timer = std::move(it->second);
            timers_.erase(it);
        }
        if (!timer.cancelled->load()) timer.job();
        runUntilIdle();
    }
    {
        std::lock_guard lock(mutex_);
        if (target > now_) now_ = target;
    }
    runUntilIdle();
}

// Cancelled timers stay in the map until they reach its front, so its size could be too high.
std::size_t ManualExecutor::pendingTimers() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (auto& [k, t] : timers_)
        if (!t.cancelled->load()) ++n;
    return n;
}

std::size_t ManualExecutor::pendingJobs() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

}  // namespace murmelode
