/*
 * Checks that the executor runs posted jobs, timers and coroutines on the thread of the Qt event
 * loop, whichever thread they come from. The test thread is that loop thread: nothing posted runs
 * until a test enters runUntil, which turns the loop until a condition holds. That is why plain
 * locals can be shared with the jobs without a lock.
 */
#include "App/QtMainExecutor.h"
#include "Async/OffMain.h"
#include "Async/Spawn.h"
#include "support/QtTestApp.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using namespace murmelode;

namespace {

class QtMainExecutorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The application object has to exist before the executor and before any events are
        // processed.
        test::qtTestApp();
        executor = std::make_shared<QtMainExecutor>();
    }

    // Runs the event loop until `done` holds or `seconds` pass; true when it held.
    template <typename F>
    bool runUntil(F done, double seconds = 5.0) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > seconds * 1000) return false;
            // Sleeps until an event arrives, but for 10 ms at most, so `done` and the time limit
            // are looked at again even when the loop is idle.
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
        }
        return true;
    }

    std::shared_ptr<QtMainExecutor> executor;
};

TEST_F(QtMainExecutorTest, JobsPostedFromManyThreadsRunOnTheLoopThreadInEachThreadsOrder) {
    constexpr int threads = 4;
    constexpr int perThread = 200;
    std::map<int, std::vector<int>> seen;  // touched only on the loop thread
    std::atomic<int> wrongThread{0};
    int total = 0;
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                executor->post([&, t, i] {
                    if (!executor->isCurrentThread()) ++wrongThread;
                    seen[t].push_back(i);
                    ++total;
                });
            }
        });
    }
    // All 800 jobs are queued before the loop first turns. Order is promised only within one
    // poster, so the numbers are collected for each thread separately.
    for (auto& p : posters) p.join();
    ASSERT_TRUE(runUntil([&] { return total == threads * perThread; }));
    EXPECT_EQ(wrongThread.load(), 0);
    for (int t = 0; t < threads; ++t) {
        std::vector<int> expected(perThread);
        for (int i = 0; i < perThread; ++i) expected[i] = i;
        EXPECT_EQ(seen[t], expected) << "thread " << t;
    }
}

TEST_F(QtMainExecutorTest, PostNeverRunsTheJobBeforeReturning) {
    bool ran = false;
    executor->post([&] { ran = true; });
    EXPECT_FALSE(ran);
    ASSERT_TRUE(runUntil([&] { return ran; }));
}

TEST_F(QtMainExecutorTest, IsCurrentThreadOnlyOnTheLoopThread) {
    EXPECT_TRUE(executor->isCurrentThread());
    bool elsewhere = true;
    std::thread([&] { elsewhere = executor->isCurrentThread(); }).join();
    EXPECT_FALSE(elsewhere);
}

TEST_F(QtMainExecutorTest, NowIsMonotonicSeconds) {
    double a = executor->now();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    double b = executor->now();
    // The lower bound leaves 1 ms for rounding. The upper one would catch a clock that counts in
    // milliseconds, where the difference would be about 20.
    EXPECT_GE(b - a, 0.019);
    EXPECT_LT(b - a, 1.0);
}

TEST_F(QtMainExecutorTest, TimersFireNoEarlierThanAskedAndInTimeOrder) {
    struct Fired {
        int id;
        double at;
    };
    std::vector<Fired> fired;
    double start = executor->now();
    // Posted out of order on purpose: the ids 3, 1, 2 and 4 are due after 0.12, 0, 0.05 and 0.08
    // seconds, so they must fire as 1, 2, 4, 3.
    executor->postAfter(0.12, [&] { fired.push_back({3, executor->now()}); });
    executor->postAfter(0.0, [&] { fired.push_back({1, executor->now()}); });
    executor->postAfter(0.05, [&] { fired.push_back({2, executor->now()}); });
    // From another thread too: its delay counts from the call, not from when the loop sees it.
    std::thread([&] { executor->postAfter(0.08, [&] { fired.push_back({4, executor->now()}); }); }).join();
    ASSERT_TRUE(runUntil([&] { return fired.size() == 4; }));
    ASSERT_EQ(fired.size(), 4u);
    EXPECT_EQ(fired[0].id, 1);
    EXPECT_EQ(fired[1].id, 2);
    EXPECT_EQ(fired[2].id, 4);
    EXPECT_EQ(fired[3].id, 3);
    EXPECT_GE(fired[1].at - start, 0.05);
    EXPECT_GE(fired[2].at - start, 0.08);
    EXPECT_GE(fired[3].at - start, 0.12);
}

TEST_F(QtMainExecutorTest, ACancelledTimerNeverFires) {
    int fired = 0;
    bool later = false;
    auto soon = executor->postAfter(0.02, [&] { ++fired; });
    soon.cancel();
    // Cancelled from another thread before the loop has even started the timer.
    TimerHandle fromElsewhere;
    std::thread([&] {
        fromElsewhere = executor->postAfter(0.0, [&] { ++fired; });
        fromElsewhere.cancel();
    }).join();
    // Marks a time well after both cancelled timers were due; only then does a count of zero mean
    // anything.
    executor->postAfter(0.1, [&] { later = true; });
    ASSERT_TRUE(runUntil([&] { return later; }));
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(soon.isCancelled());
}

TEST_F(QtMainExecutorTest, CancellingInsideAnEarlierJobStopsADueTimer) {
    int fired = 0;
    bool done = false;
    TimerHandle second;
    // `second` is captured by reference and assigned on the next line, before the loop can run
    // this job. Both delays are equal, so the earlier call comes first and cancels a timer that is
    // already due or nearly so.
    executor->postAfter(0.03, [&] { second.cancel(); });
    second = executor->postAfter(0.03, [&] { ++fired; });
    executor->postAfter(0.1, [&] { done = true; });
    ASSERT_TRUE(runUntil([&] { return done; }));
    EXPECT_EQ(fired, 0);
}

TEST_F(QtMainExecutorTest, CoroutinesSleepAndHopOffTheLoopAndBack) {
    setMainExecutor(executor);
    struct Result {
        bool done = false;
        bool workerWasElsewhere = false;
        bool resumedOnLoop = false;
        double slept = 0;
        int value = 0;
    };
    auto result = std::make_shared<Result>();
    // Takes everything as parameters and captures nothing: parameters are copied into the
    // coroutine frame and survive each suspension, while captures would live only as long as the
    // lambda object.
    auto task = [](std::shared_ptr<QtMainExecutor> exec, std::shared_ptr<Result> r) -> Task<void> {
        double before = exec->now();
        co_await sleepFor(exec, 0.05);
        r->slept = exec->now() - before;
        // Gives 42 only if the job ran away from the loop thread, and -1 otherwise.
        int value = co_await offMain(exec, [exec] { return exec->isCurrentThread() ? -1 : 42; });
        r->value = value;
        r->resumedOnLoop = exec->isCurrentThread();
        r->done = true;
    };
    spawn(executor, task(executor, result));
    ASSERT_TRUE(runUntil([&] { return result->done; }));
    EXPECT_GE(result->slept, 0.05);
    EXPECT_EQ(result->value, 42);
    EXPECT_TRUE(result->resumedOnLoop);
    // Clears the global executor, so later tests do not find this one.
    setMainExecutor(nullptr);
}

}  // namespace
