#pragma once

#include "Async/Executor.h"

#include <chrono>

class QObject;

namespace murmelode {

// The main executor of the program: jobs run on the thread of Qt's event loop
// (the thread that created this executor), in the order they were posted.
// post and postAfter may be called from any thread. Timers count on the
// monotonic clock; now() reads the same clock.
class QtMainExecutor final : public Executor {
public:
    // Needs the QCoreApplication; call on the thread that runs its event loop.
    QtMainExecutor();
    ~QtMainExecutor() override;
    QtMainExecutor(const QtMainExecutor&) = delete;
    QtMainExecutor& operator=(const QtMainExecutor&) = delete;

    void post(std::function<void()> job) override;
    TimerHandle postAfter(double seconds, std::function<void()> job) override;
    double now() const override;
    bool isCurrentThread() const override;

private:
    void startTimer(double seconds, std::function<void()> job, std::shared_ptr<std::atomic<bool>> cancelled);

    QObject* context_;
};

}  // namespace murmelode
