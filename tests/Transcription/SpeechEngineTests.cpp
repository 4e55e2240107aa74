/*
 * Runs a fake engine through transcribeOffMain and checks what reaches the caller's executor. The
 * engine works on its own thread, and each progress text is posted to the executor and waited for
 * before the engine goes on. The tests drive a ManualExecutor by hand, so they decide when a
 * posted text is delivered and can cancel just before that. The results are collected in a shared
 * Outcome.
 */
#include "Transcription/SpeechEngine.h"

#include "Async/ManualExecutor.h"
#include "Async/Spawn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace murmelode {
namespace {

// Reports two texts and returns one segment per text it was able to report.
class TwoStepEngine : public SpeechEngine {
public:
    std::vector<TranscriptSegment> transcribe(const EngineRequest& request, const EngineProgress& progress,
                                              const CancellationToken& cancellation) const override {
        std::vector<TranscriptSegment> out;
        // A default-made future is not valid and must not be waited on, so tests that set no gate
        // start at once.
        if (gate.valid()) gate.wait();
        progress("Uploading to AssemblyAI\u2026");
        out.push_back({Uuid::generate(), 0, request.duration, std::nullopt, request.model});
        // Set only if the first progress call returned normally, which tells the cancellation test
        // how far the engine got.
        reachedSecond = true;
        progress("AssemblyAI is transcribing\u2026");
        // Catches a cancellation that comes after the second text was delivered, before the last
        // segment is added.
        cancellation.throwIfCancelled();
        out.push_back({Uuid::generate(), 1, 2, "A", "done"});
        return out;
    }
    // Mutable because transcribe is const, atomic because the engine thread writes it and the test
    // thread reads it.
    mutable std::atomic<bool> reachedSecond{false};
    // When set, the engine starts only once it is ready.
    std::shared_future<void> gate;
};

// Needs no lock: it is changed by jobs on the executor and read by the test after running that
// executor.
struct Outcome {
    std::vector<std::string> texts;
    std::vector<TranscriptSegment> segments;
    std::string error;
    bool finished = false;
    bool textAfterFinish = false;
};

// Takes its arguments by value so that the coroutine frame owns them; references to the
// temporaries passed at the call would dangle once it is suspended.
Task<void> run(std::shared_ptr<Executor> executor, std::shared_ptr<const SpeechEngine> engine, EngineRequest request,
               CancellationToken token, std::shared_ptr<Outcome> outcome) {
    try {
        auto segments = co_await transcribeOffMain(
            executor, engine, request,
            [outcome](const std::string& t) {
                // Records a text that arrives after the result, which would mean progress and
                // completion came out of order.
                if (outcome->finished) outcome->textAfterFinish = true;
                outcome->texts.push_back(t);
            },
            token);
        outcome->segments = std::move(segments);
    } catch (const std::exception& e) {
        outcome->error = e.what();
    }
    // Set last and on both paths, so the segments or the error are in place once it is true.
    outcome->finished = true;
}

TEST(TranscribeOffMain, DeliversProgressOnTheExecutorAndReturnsTheSegments) {
    auto executor = std::make_shared<ManualExecutor>();
    auto engine = std::make_shared<TwoStepEngine>();
    auto outcome = std::make_shared<Outcome>();
    EngineRequest request;
    request.duration = 12.5;
    request.model = "best";

    spawn(executor, run(executor, engine, request, CancellationToken(), outcome));
    ASSERT_TRUE(executor->runUntilIdle(10));

    ASSERT_TRUE(outcome->finished);
    EXPECT_EQ(outcome->error, "");
    EXPECT_EQ(outcome->texts,
              (std::vector<std::string>{"Uploading to AssemblyAI\u2026", "AssemblyAI is transcribing\u2026"}));
    ASSERT_EQ(outcome->segments.size(), 2u);
    EXPECT_EQ(outcome->segments[0].text, "best");
    // The first segment carries the request's duration as its end and the model as its text,
    // showing that the request reached the engine intact.
    EXPECT_DOUBLE_EQ(outcome->segments[0].end, 12.5);
    EXPECT_EQ(outcome->segments[1].speaker, "A");
    EXPECT_FALSE(outcome->textAfterFinish);
}

TEST(TranscribeOffMain, CancelledWhileATextWaitsEndsWithTheCancellationError) {
    auto executor = std::make_shared<ManualExecutor>();
    auto engine = std::make_shared<TwoStepEngine>();
    std::promise<void> go;
    // The gate has to be in place before the task starts, since the engine looks at it first.
    engine->gate = go.get_future().share();
    auto outcome = std::make_shared<Outcome>();
    CancellationToken token;

    spawn(executor, run(executor, engine, EngineRequest{}, token, outcome));
    // Start the task; the engine thread waits at the gate meanwhile.
    EXPECT_FALSE(executor->runUntilIdle(0));
    go.set_value();
    // The engine posts its first text and waits for it to be delivered.
    for (int i = 0; i < 2000 && executor->pendingJobs() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Exactly one job is waiting, the first text, because the engine can't post the second until
    // this one is delivered.
    ASSERT_EQ(executor->pendingJobs(), 1u);
    // Cancelling before the executor runs again is the point of the test. The task holds a copy of
    // the token, and cancelling this one reaches it.
    token.cancel();
    ASSERT_TRUE(executor->runUntilIdle(10));

    ASSERT_TRUE(outcome->finished);
    EXPECT_EQ(outcome->error, CancelledError().what());
    // The text was already queued when the cancellation came, yet it is dropped and not shown.
    EXPECT_TRUE(outcome->texts.empty());
    EXPECT_FALSE(engine->reachedSecond.load());
}

}  // namespace
}  // namespace murmelode
