#pragma once

#include "Async/Executor.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace murmelode::test {

// A main executor in real time, as the program's event loop is: jobs and timers
// run on the thread that created the loop, while it is inside runUntil or
// runFor. Timers count on the monotonic clock. Any thread may post.
class RunLoop final : public Executor {
public:
    RunLoop();

    void post(std::function<void()> job) override;
    TimerHandle postAfter(double seconds, std::function<void()> job) override;
    double now() const override;
    bool isCurrentThread() const override;

    // Runs jobs and due timers until `done` holds (checked after every job) or
    // `timeout` seconds have passed; says whether `done` holds.
    bool runUntil(const std::function<bool()>& done, double timeout);
    // Runs jobs and due timers for `seconds`.
    void runFor(double seconds);

private:
    struct Timer {
        std::function<void()> job;
        std::shared_ptr<std::atomic<bool>> cancelled;
    };
    // The next job to run, waiting at most until `deadline`; none when it passed.
    std::function<void()> next(double deadline);

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::multimap<std::pair<double, std::uint64_t>, Timer> timers_;
    std::uint64_t sequence_ = 0;
    std::thread::id owner_;
};

}  // namespace murmelode::test
