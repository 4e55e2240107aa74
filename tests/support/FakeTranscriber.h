#pragma once

#include "Async/Spawn.h"
#include "Control/Transcribing.h"
#include "support/TestGate.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace murmelode::test {

// A transcriber in virtual time: reports its progress texts one turn apart, then
// waits at its gate and returns `result` or throws `error`; CancelledError when its
// call's token fired before the gate opened, as an engine notices at its next check.
class FakeTranscriber final : public Transcribing, public std::enable_shared_from_this<FakeTranscriber> {
public:
    // The gate is declared before executor_ and so is built first, from a copy; the move comes
    // afterwards.
    explicit FakeTranscriber(std::shared_ptr<Executor> executor) : gate(executor), executor_(std::move(executor)) {
        result.engine = "Fake Engine";
        result.segments.push_back(TranscriptSegment{Uuid::generate(), 0.0, 2.5, std::string("Speaker 1"), "Hello."});
        result.segments.push_back(TranscriptSegment{Uuid::generate(), 3.0, 5.0, std::string("Speaker 2"), "Hi."});
    }

    TestGate gate;
    std::vector<std::string> progressTexts;
    std::exception_ptr error;
    Transcript result;

    std::vector<Recording> handedIn;  // the records given to transcribe
    std::vector<std::shared_ptr<AppSettings>> settingsGiven;
    // The progress callback of the latest call, kept for tests of late calls.
    std::function<void(const std::string&)> lastProgress;
    std::vector<CancellationToken> tokens;  // each call's
    // False: a cancelled call ends as it would have, like an engine that finished first.
    bool noticesCancellation = true;
    int running = 0;

    Transcribing::Factory factory() {
        // Needs the fake to be owned by a shared_ptr. The weak reference keeps the factory from
        // extending its life, so the owner must still hold it when the factory is called.
        std::weak_ptr<FakeTranscriber> weak = shared_from_this();
        return [weak](std::shared_ptr<AppSettings> settings) -> std::shared_ptr<Transcribing> {
            auto self = weak.lock();
            self->settingsGiven.push_back(std::move(settings));
            return self;
        };
    }

    Task<Transcript> transcribe(Recording recording, std::function<void(const std::string&)> progress,
                                CancellationToken cancellation) override {
        handedIn.push_back(recording);
        lastProgress = progress;
        tokens.push_back(cancellation);
        return run(shared_from_this(), std::move(progress), std::move(cancellation));
    }

private:
    static Task<Transcript> run(std::shared_ptr<FakeTranscriber> self, std::function<void(const std::string&)> progress,
                                CancellationToken cancellation) {
        ++self->running;
        auto texts = self->progressTexts;
        for (const auto& text : texts) {
            progress(text);
            co_await yieldTurn(self->executor_);
        }
        co_await self->gate.wait();
        --self->running;
        if (self->noticesCancellation) cancellation.throwIfCancelled();
        if (self->error) std::rethrow_exception(self->error);
        co_return self->result;
    }

    std::shared_ptr<Executor> executor_;
};

}  // namespace murmelode::test
