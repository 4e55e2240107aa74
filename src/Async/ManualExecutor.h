#pragma once

#include "Async/Executor.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace murmelode {

// A test executor with a virtual clock. Jobs run only inside runUntilIdle and
// advanceBy, on the calling thread (the "main" thread of the test). Other threads
// may post; runUntilIdle waits for external work (offMain) still outstanding.
class ManualExecutor : public Executor {
public:
    ManualExecutor();

    void post(std::function<void()> job) override;
    TimerHandle postAfter(double seconds, std::function<void()> job) override;
    double now() const override;
    bool isCurrentThread() const override;
    void beginExternalWork() override;
    void endExternalWork() override;

    // Runs ready jobs until none is left and no external work is outstanding.
    // Timers do not advance. Gives up waiting for external work after
    // `externalTimeout` real seconds and returns false.
    bool runUntilIdle(double externalTimeout = 60.0);

    // Moves the virtual clock forward by `seconds`, firing due timers in time order
    // (the clock reads each timer's own due time while it runs) and running the jobs
    // they post. Ends with runUntilIdle at the final time.
    void advanceBy(double seconds);

    // Advances to the next pending timer, if any, and runs it. Returns false when
    // no timer is pending.
    bool advanceToNextTimer();

    std::size_t pendingTimers() const;
    std::size_t pendingJobs() const;

private:
    bool runReadyJobs();
    struct Timer {
        std::function<void()> job;
        std::shared_ptr<std::atomic<bool>> cancelled;
    };

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::multimap<std::pair<double, std::uint64_t>, Timer> timers_;
    std::uint64_t timerSeq_ = 0;
    double now_ = 0;
    int external_ = 0;
    std::thread::id owner_;
};

}  // namespace murmelode
