#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace murmelode {

// A cancellable timer. Cancelling is idempotent; a cancelled timer never fires,
// even when it is already due and waiting in the queue.
class TimerHandle {
public:
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<std::atomic<bool>> cancelled) : cancelled_(std::move(cancelled)) {}

    void cancel() {
        if (cancelled_) cancelled_->store(true);
    }
    bool isCancelled() const { return cancelled_ && cancelled_->load(); }
    bool isValid() const { return cancelled_ != nullptr; }

private:
    std::shared_ptr<std::atomic<bool>> cancelled_;
};

// A serial executor: the main thread in the app, a ManualExecutor in tests.
// post and postAfter may be called from any thread; jobs run in FIFO order on
// the executor's own thread.
class Executor {
public:
    virtual ~Executor() = default;

    virtual void post(std::function<void()> job) = 0;
    // Runs job once `seconds` have passed on this executor's clock.
    virtual TimerHandle postAfter(double seconds, std::function<void()> job) = 0;
    // The executor's clock in seconds (monotonic; virtual in tests).
    virtual double now() const = 0;
    // Whether the calling thread is the one that runs this executor's jobs.
    virtual bool isCurrentThread() const = 0;

    // Work running elsewhere that will post back here (offMain); a ManualExecutor
    // waits for it in runUntilIdle. No-ops for real event loops.
    virtual void beginExternalWork() {}
    virtual void endExternalWork() {}
};

// The process's main executor, set once at start-up (tests set their own).
void setMainExecutor(std::shared_ptr<Executor> executor);
std::shared_ptr<Executor> mainExecutor();

}  // namespace murmelode
