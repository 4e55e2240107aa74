/*
 * Checks how an engine thread hands progress texts to the executor's thread. A report posts a job
 * and blocks until the executor has run it or the token is cancelled. The tests hold the executor
 * still or drive it with runUntilIdle from the test thread, and look at the delivered texts, the
 * pending jobs and the token's registrations.
 */
#include "Transcription/EngineProgress.h"

#include "Async/ManualExecutor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace murmelode {
namespace {

// Keeps the thread check made at delivery, as it can't be made afterwards.
struct Delivery {
    std::string text;
    bool onMainThread;
};

class EngineProgressTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::vector<Delivery> delivered;
    CancellationToken token;

    // The callback writes to the fixture through this, so the result must not be used after the
    // test has ended.
    EngineProgress progress() {
        auto exec = executor;
        return EngineProgress(
            executor,
            [this, exec](const std::string& t) {
                delivered.push_back({t, exec->isCurrentThread()});
            },
            token);
    }
};

TEST_F(EngineProgressTest, EachTextIsDeliveredOnTheExecutorBeforeTheEngineGoesOn) {
    auto p = progress();
    std::atomic<int> reported{0};
    // Tells the executor that a thread outside it is still at work, so runUntilIdle doesn't stop
    // in the gap between the first text and the second. The engine ends it after its last report.
    executor->beginExternalWork();
    std::thread engine([&] {
        p.report("Uploading to AssemblyAI\u2026");
        reported = 1;
        // The call operator does the same as report.
        p("AssemblyAI is transcribing\u2026");
        reported = 2;
        executor->endExternalWork();
    });

    // The engine is stuck in its first report until the executor runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Still 0, so report hasn't returned. The sleep before it gives the thread time to get there;
    // if that is too short, the check passes anyway.
    EXPECT_EQ(reported.load(), 0);
    EXPECT_TRUE(delivered.empty());

    ASSERT_TRUE(executor->runUntilIdle(10));
    engine.join();
    // Read after join, so the engine can't add to it at the same time.
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].text, "Uploading to AssemblyAI\u2026");
    EXPECT_EQ(delivered[1].text, "AssemblyAI is transcribing\u2026");
    EXPECT_TRUE(delivered[0].onMainThread);
    EXPECT_TRUE(delivered[1].onMainThread);
    EXPECT_EQ(reported.load(), 2);
}

// A waiting report has to register on the token to hear of a cancellation. The registration must
// go when the text is delivered, or a long job would pile them up: here 100 reports end with 0.
TEST_F(EngineProgressTest, DeliveredTextsLeaveNothingOnTheSharedToken) {
    auto p = progress();
    executor->beginExternalWork();
    std::thread engine([&] {
        for (int i = 0; i < 100; ++i) p.report("Uploading\u2026 " + std::to_string(i));
        executor->endExternalWork();
    });
    ASSERT_TRUE(executor->runUntilIdle(10));
    engine.join();
    EXPECT_EQ(delivered.size(), 100u);
    EXPECT_EQ(token.registrationCount(), 0u);
}

TEST_F(EngineProgressTest, CancellationWhileWaitingNeverDeliversTheText) {
    auto p = progress();
    auto result = std::async(std::launch::async, [&] {
        try {
            p.report("Transcribing with OpenAI\u2026");
            return std::string("returned");
        } catch (const CancelledError&) {
            return std::string("cancelled");
        }
    });
    // Wait until the text has been posted, then cancel before the executor runs it.
    for (int i = 0; i < 1000 && executor->pendingJobs() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Exactly one job is waiting, so the cancellation falls between posting and delivery.
    ASSERT_EQ(executor->pendingJobs(), 1u);
    token.cancel();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(result.get(), "cancelled");

    // Runs whatever is still queued, to show that a leftover job doesn't deliver a text whose
    // report has already thrown.
    executor->runUntilIdle(1);
    EXPECT_TRUE(delivered.empty());
}

TEST_F(EngineProgressTest, CancelledBeforehandPostsNothing) {
    auto p = progress();
    token.cancel();
    // The check sits inside the thread because an exception that leaves a thread function ends the
    // program.
    std::thread engine([&] { EXPECT_THROW(p.report("x"), CancelledError); });
    engine.join();
    EXPECT_EQ(executor->pendingJobs(), 0u);
    // The same on the executor's own thread, where the text would otherwise be delivered at once.
    EXPECT_THROW(p.report("x"), CancelledError);
    EXPECT_TRUE(delivered.empty());
}

// Posting and waiting here would hang, because the waiting thread is the one that runs the jobs.
// The text is delivered directly and nothing is queued.
TEST_F(EngineProgressTest, OnTheExecutorThreadItDeliversAtOnce) {
    auto p = progress();
    p.report("inline");
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].text, "inline");
    EXPECT_EQ(executor->pendingJobs(), 0u);
}

// With no executor to wait for, report must return from a foreign thread without blocking.
TEST(EngineProgress, DefaultDropsTexts) {
    EngineProgress none;
    std::thread engine([&] { EXPECT_NO_THROW(none.report("ignored")); });
    engine.join();
}

}  // namespace
}  // namespace murmelode
