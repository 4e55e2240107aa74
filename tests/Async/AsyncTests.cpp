/*
 * Tests the building blocks for asynchronous work: coroutine tasks, timers, worker threads,
 * parallel loops, signals, observed values and cancellation. Task tests install a ManualExecutor
 * as the main executor: spawn queues a task, runUntilIdle runs what is ready, and advanceBy moves
 * the virtual clock so that timers fall due. Nothing happens between those calls, which makes the
 * order of events exact. Pool and loop tests use real threads, so they check counters after the
 * work has ended or only bound what may vary.
 */
#include "Async/Cancellation.h"
#include "Async/ManualExecutor.h"
#include "Async/Observed.h"
#include "Async/OffMain.h"
#include "Async/ParallelFor.h"
#include "Async/Signal.h"
#include "Async/Spawn.h"
#include "Async/Task.h"
#include "Async/WorkerPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

using namespace murmelode;

namespace {

struct AsyncTest : ::testing::Test {
    std::shared_ptr<ManualExecutor> exec = std::make_shared<ManualExecutor>();
    void SetUp() override { setMainExecutor(exec); }
    void TearDown() override {
        // Leftover work runs while the main executor is still installed, since it may need it to
        // resume.
        exec->runUntilIdle();
        setMainExecutor(nullptr);
    }
};

Task<int> answer(std::vector<std::string>* log) {
    log->push_back("child runs");
    co_return 42;
}

Task<void> awaitAnswer(std::vector<std::string>* log, int* out) {
    log->push_back("parent starts");
    int v = co_await answer(log);
    log->push_back("parent resumed");
    *out = v;
}

// The co_return is never reached, but it makes this function a coroutine. So the error is raised
// inside the task and comes out at the co_await, not at the plain call.
Task<int> failing() {
    throw std::runtime_error("boom");
    co_return 0;
}

// The error arrives at the co_await, so the conversion is skipped and the text is built in the
// handler.
Task<std::string> catchAcross() {
    try {
        int v = co_await failing();
        co_return std::to_string(v);
    } catch (const std::runtime_error& e) {
        co_return std::string("caught ") + e.what();
    }
}

// Notes the virtual time of waking, not the time slept. The executor is passed by value, so the
// coroutine's frame keeps it alive during the sleep.
Task<void> sleeper(std::shared_ptr<Executor> e, double s, std::vector<double>* wakes) {
    co_await sleepFor(e, s);
    wakes->push_back(e->now());
}

}  // namespace

TEST_F(AsyncTest, SpawnedTaskRunsOnALaterTurnAndAwaitedChildRunsInline) {
    std::vector<std::string> log;
    int out = 0;
    spawn(exec, awaitAnswer(&log, &out));
    EXPECT_TRUE(log.empty()) << "a spawned task must not run before spawn returns";
    exec->runUntilIdle();
    // The child runs between the parent's two entries, with no other turn needed to start or
    // finish it.
    EXPECT_EQ(log, (std::vector<std::string>{"parent starts", "child runs", "parent resumed"}));
    EXPECT_EQ(out, 42);
}

TEST_F(AsyncTest, AwaitedTaskRunsInlineUntilItsFirstSuspension) {
    std::vector<std::string> log;
    // This lambda captures nothing and takes all it needs as parameters. Parameters are stored in
    // the coroutine's frame, while captures stay in the lambda object, which may be gone when the
    // coroutine resumes.
    auto child = [](std::vector<std::string>* log, std::shared_ptr<Executor> e) -> Task<void> {
        log->push_back("before sleep");
        co_await sleepFor(e, 1.0);
        log->push_back("after sleep");
    };
    auto parent = [](std::vector<std::string>* log, std::shared_ptr<Executor> e, decltype(child) c) -> Task<void> {
        log->push_back("parent");
        co_await c(log, e);
        log->push_back("parent done");
    };
    spawn(exec, parent(&log, exec, child));
    // Running until idle does not move the clock, so the sleep of one second stays pending and the
    // log stops at two entries.
    exec->runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"parent", "before sleep"}));
    exec->advanceBy(0.5);
    EXPECT_EQ(log.size(), 2u);
    exec->advanceBy(0.5);
    EXPECT_EQ(log, (std::vector<std::string>{"parent", "before sleep", "after sleep", "parent done"}));
}

TEST_F(AsyncTest, ExceptionCrossesCoAwait) {
    std::string result;
    auto run = [](std::string* out) -> Task<void> {
        auto r = co_await catchAcross();
        *out = r;
    };
    spawn(exec, run(&result));
    exec->runUntilIdle();
    EXPECT_EQ(result, "caught boom");
}

// The error has nobody awaiting it. It must neither escape from runUntilIdle nor keep the executor
// from becoming idle.
TEST_F(AsyncTest, UncaughtErrorInSpawnedTaskIsContained) {
    auto run = []() -> Task<void> {
        co_await failing();
    };
    spawn(exec, run());
    EXPECT_TRUE(exec->runUntilIdle());
}

TEST_F(AsyncTest, CancelledTimerNeverFiresEvenWhenDue) {
    // Each callback adds a different power of ten, so the sum tells which ones ran: 11 means the
    // first two and not the third.
    int fired = 0;
    auto a = exec->postAfter(1.0, [&] { ++fired; });
    auto b = exec->postAfter(1.0, [&] { fired += 10; });
    exec->advanceBy(2.0);  // both due
    EXPECT_EQ(fired, 11);

    auto c = exec->postAfter(1.0, [&] { fired += 100; });
    // Due but not yet run: a timer that cancels it fires first.
    exec->postAfter(0.5, [&] { c.cancel(); });
    // The clock goes from 2.0 to 3.0 in one call, which makes both timers due. The one at 2.5 runs
    // first and cancels the one at 3.0, so the sum stays 11 instead of becoming 111. It fires
    // although its handle was discarded.
    exec->advanceBy(1.0);
    EXPECT_EQ(fired, 11);
    EXPECT_EQ(exec->pendingTimers(), 0u);
}

TEST_F(AsyncTest, TimersFireInTimeOrderWithTheClockAtTheirDueTime) {
    std::vector<double> wakes;
    spawn(exec, sleeper(exec, 3.0, &wakes));
    spawn(exec, sleeper(exec, 1.0, &wakes));
    // Both sleeps have to begin at time 0 before the clock moves. The longer one is spawned first,
    // so the order of waking cannot come from the order of spawning.
    exec->runUntilIdle();
    exec->advanceBy(5.0);
    // The tasks see 1.0 and 3.0, not the 5.0 that the single advance ends at.
    EXPECT_EQ(wakes, (std::vector<double>{1.0, 3.0}));
    EXPECT_DOUBLE_EQ(exec->now(), 5.0);
}

TEST_F(AsyncTest, OffMainRunsOnAWorkerAndResumesOnTheMainThread) {
    auto mainId = std::this_thread::get_id();
    std::thread::id workerId, resumedId;
    int value = 0;
    auto run = [](std::thread::id* worker, std::thread::id* resumed, int* value) -> Task<void> {
        int v = co_await offMain([worker] {
            *worker = std::this_thread::get_id();
            return 7;
        });
        *resumed = std::this_thread::get_id();
        *value = v;
    };
    spawn(exec, run(&workerId, &resumedId, &value));
    // The value is checked right afterwards, so the executor must not report idle while the
    // worker's result is still on its way.
    ASSERT_TRUE(exec->runUntilIdle());
    EXPECT_EQ(value, 7);
    EXPECT_NE(workerId, mainId);
    EXPECT_EQ(resumedId, mainId);
}

TEST_F(AsyncTest, OffMainErrorReachesTheAwaiter) {
    std::string message;
    auto run = [](std::string* out) -> Task<void> {
        try {
            co_await offMain([] { throw std::runtime_error("disk full"); });
        } catch (const std::exception& e) {
            *out = e.what();
        }
    };
    spawn(exec, run(&message));
    // The error is thrown on a worker thread but caught in the coroutine, which resumes through
    // the executor.
    ASSERT_TRUE(exec->runUntilIdle());
    EXPECT_EQ(message, "disk full");
}

TEST(ParallelForTest, CallsEveryIndexOnceAcrossThreadsWithTheCallerTakingPart) {
    // Covers an empty loop, a single item, a few and many. With 0 the function must not be called
    // at all.
    for (std::size_t count : {std::size_t(0), std::size_t(1), std::size_t(7), std::size_t(1000)}) {
        std::vector<std::atomic<int>> calls(count);
        std::mutex mutex;
        std::set<std::thread::id> threads;
        parallelFor(
            count,
            [&](std::size_t i) {
                calls[i].fetch_add(1);
                // Guards the set of thread ids; the counters are atomic and need no lock.
                std::lock_guard lock(mutex);
                threads.insert(std::this_thread::get_id());
            },
            3, 4);
        for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(calls[i].load(), 1) << count << " " << i;
        // The last argument of the loop is the limit, and the calling thread counts towards it.
        // Fewer threads are fine, as a short loop may be over before a helper starts.
        EXPECT_LE(threads.size(), 4u);
    }
}

TEST(ParallelForTest, APoolThatIsShutDownLeavesAllTheWorkToTheCaller) {
    WorkerPool pool;
    pool.shutdown(std::chrono::milliseconds(100));
    // Elements of a vector of int may be written from different threads without a lock; a vector
    // of bool packs several into one byte and would not allow that.
    std::vector<int> seen(100, 0);
    parallelFor(
        seen.size(), [&](std::size_t i) { seen[i] = 1; }, 10, 8, pool);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 100);
}

// Items take 200 microseconds each, so others are likely to be in progress when item 5 fails. That
// item lowers the counter before it throws, so a value above 0 afterwards would mean that the loop
// returned while a call was still running.
TEST(ParallelForTest, TheFirstErrorReachesTheCallerAfterTheCallsInFlightEnded) {
    std::atomic<int> running{0};
    std::atomic<bool> thrown{false};
    auto work = [&](std::size_t i) {
        running.fetch_add(1);
        if (i == 5) {
            thrown = true;
            running.fetch_sub(1);
            throw std::runtime_error("item 5 broke");
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        running.fetch_sub(1);
    };
    try {
        parallelFor(400, work, 1, 4);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "item 5 broke");
    }
    // Nothing of the loop still runs once it has returned.
    EXPECT_EQ(running.load(), 0);
    EXPECT_TRUE(thrown);
}

TEST(SignalTest, SlotsMayDisconnectDuringEmission) {
    Signal<int> signal;
    std::vector<int> calls;
    // Declared ahead of the first slot, which captures it by reference, and assigned only once the
    // second slot is connected.
    Connection second;
    Connection first = signal.connect([&](int v) {
        calls.push_back(v);
        second.disconnect();
    });
    second = signal.connect([&](int v) { calls.push_back(100 + v); });
    signal.emit(1);
    signal.emit(2);
    // The first slot runs first and cuts off the second within the same emission, so 101 never
    // appears, and neither does 102.
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
    first.disconnect();
    signal.emit(3);
    EXPECT_EQ(calls.size(), 2u);
}

TEST(ObservedTest, SetNotifiesOnlyOnChangeAfterStoringTheValue) {
    Observed<int> value(1);
    std::vector<int> seen;
    auto c = value.observe([&] { seen.push_back(value.get()); });
    EXPECT_FALSE(value.set(1));
    EXPECT_TRUE(value.set(2));
    value.setAlways(2);
    // Setting 1 again is no change and notifies nobody. The change to 2 notifies with 2 already
    // stored, and setAlways notifies although the value is equal, hence two entries.
    EXPECT_EQ(seen, (std::vector<int>{2, 2}));
}

namespace {

// Starts real threads, except when told to fail the next start as the system does
// when it has no thread left to give.
struct FlakyThreads {
    // How many of the coming starts to refuse; each refusal uses one up.
    std::atomic<int> failNext{0};
    std::atomic<int> started{0};
    // The returned function keeps a pointer to this object, so the object has to outlive the pool.
    // The tests declare it first for that reason.
    WorkerPool::ThreadStarter starter() {
        return [this](std::function<void()> run) {
            if (failNext > 0) {
                --failNext;
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            }
            ++started;
            // Nobody can join a detached thread, so the tests wait for the pool's shutdown before
            // they read the counters.
            std::thread(std::move(run)).detach();
        };
    }
};

}  // namespace

TEST(WorkerPoolTest, AFailedThreadStartTakesTheJobBackAndLeavesThePoolUsable) {
    FlakyThreads threads;
    WorkerPool pool(std::chrono::milliseconds(50), threads.starter());
    std::atomic<int> orphanRuns{0};
    std::atomic<int> laterRuns{0};

    threads.failNext = 1;
    EXPECT_THROW(pool.submit([&] { ++orphanRuns; }), std::system_error);
    // The thread that never started must not stay in the count, or the pool would rely on one that
    // does not exist.
    EXPECT_EQ(pool.threadCount(), 0u);

    // The next thread must not find the refused job in the queue: its caller was
    // already told it failed.
    std::promise<void> ran;
    pool.submit([&] {
        ++laterRuns;
        ran.set_value();
    });
    ran.get_future().wait();
    // Once this returns true the threads have ended, so a refused job left in the queue would have
    // shown up in orphanRuns.
    EXPECT_TRUE(pool.shutdown(std::chrono::seconds(10)));
    EXPECT_EQ(orphanRuns.load(), 0);
    EXPECT_EQ(laterRuns.load(), 1);
    // The refused start threw before it was counted.
    EXPECT_EQ(threads.started.load(), 1);
    EXPECT_EQ(pool.threadCount(), 0u);
}

TEST(WorkerPoolTest, AFailedStartWhileOthersRunCountsOnlyTheLiveThreads) {
    FlakyThreads threads;
    WorkerPool pool(std::chrono::milliseconds(50), threads.starter());
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> busy{0};
    // Keeps the pool's one thread occupied, so the next job needs a new thread. The shared future
    // is captured by value, giving the job its own copy to wait on.
    pool.submit([&, released] {
        ++busy;
        released.wait();
    });
    // Set after the first submit has returned, so the refusal hits the second start.
    threads.failNext = 1;
    std::atomic<int> refusedRuns{0};
    EXPECT_THROW(pool.submit([&] { ++refusedRuns; }), std::system_error);
    EXPECT_EQ(pool.threadCount(), 1u);
    release.set_value();
    EXPECT_TRUE(pool.shutdown(std::chrono::seconds(10)));
    EXPECT_EQ(busy.load(), 1);
    EXPECT_EQ(refusedRuns.load(), 0);
}

TEST(CancellationTest, RegistrationsLeaveTheTokenWhenTheyEnd) {
    CancellationToken token;
    int calls = 0;
    for (int i = 0; i < 1000; ++i) {
        auto registration = token.onCancel([&] { ++calls; });
        // Stays at 1 through all 1000 rounds because each registration leaves the token at the end
        // of its round.
        EXPECT_EQ(token.registrationCount(), 1u);
    }
    EXPECT_EQ(token.registrationCount(), 0u);

    auto kept = token.onCancel([&] { calls += 10; });
    {
        auto ended = token.onCancel([&] { calls += 100; });
    }
    auto moved = std::move(kept);
    // Moving hands the registration over without adding one, and the one in the inner scope has
    // gone. Cancelling therefore adds 10 and not 100.
    EXPECT_EQ(token.registrationCount(), 1u);
    token.cancel();
    EXPECT_EQ(calls, 10);
    EXPECT_EQ(token.registrationCount(), 0u);

    // Once cancelled a new callback runs at once and leaves nothing behind.
    auto late = token.onCancel([&] { calls += 1000; });
    // 10 from the cancellation plus 1000 from the callback that ran during registration.
    EXPECT_EQ(calls, 1010);
    EXPECT_EQ(token.registrationCount(), 0u);
    // Ending a registration whose callback has already run is allowed and calls nothing.
    moved.reset();
}
