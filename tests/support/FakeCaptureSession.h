#pragma once

#include "Control/CaptureSession.h"
#include "support/TestGate.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murmelode::test {

// A capture the test drives: its start and stop may be held at a gate, its start
// may fail, and the test delivers level reports and failures as the engine would.
class FakeCaptureSession final : public CaptureSession, public std::enable_shared_from_this<FakeCaptureSession> {
public:
    explicit FakeCaptureSession(std::shared_ptr<Executor> executor) : startGate(executor), stopGate(executor) {}

    // Set before start.
    std::exception_ptr startError;
    std::optional<std::string> description;
    CaptureResult result{true, true, false};
    // Thrown by stop once its gate opens (the engine could not even stop).
    std::exception_ptr stopError;
    TestGate startGate;
    TestGate stopGate;

    // What the controller did.
    std::optional<CaptureConfiguration> configuration;
    std::vector<bool> pausedCalls;
    std::vector<bool> mutedCalls;
    int stopCalls = 0;
    bool started = false;
    bool stopped = false;

    Task<void> start(CaptureConfiguration c) override { return startTask(shared_from_this(), std::move(c)); }
    Task<CaptureResult> stop() override { return stopTask(shared_from_this()); }
    void setPaused(bool paused) override { pausedCalls.push_back(paused); }
    void setMicrophoneMuted(bool muted) override { mutedCalls.push_back(muted); }
    std::optional<std::string> videoDescription() const override { return description; }

    void reportLevels(float microphone, float meeting) {
        if (levelHandler) levelHandler(microphone, meeting);
    }
    void reportFailure(std::exception_ptr error) {
        if (failureHandler) failureHandler(error);
    }

private:
    static Task<void> startTask(std::shared_ptr<FakeCaptureSession> self, CaptureConfiguration c) {
        self->configuration = std::move(c);
        co_await self->startGate.wait();
        if (self->startError) std::rethrow_exception(self->startError);
        self->started = true;
    }
    static Task<CaptureResult> stopTask(std::shared_ptr<FakeCaptureSession> self) {
        ++self->stopCalls;
        co_await self->stopGate.wait();
        if (self->stopError) std::rethrow_exception(self->stopError);
        self->stopped = true;
        co_return self->result;
    }
};

// Hands out fake sessions and keeps them; `prepare` shapes each new one.
class FakeCaptureSessions {
public:
    explicit FakeCaptureSessions(std::shared_ptr<Executor> executor) : executor_(std::move(executor)) {}

    std::vector<std::shared_ptr<FakeCaptureSession>> made;
    std::function<void(FakeCaptureSession&)> prepare;

    std::function<std::shared_ptr<CaptureSession>()> factory() {
        return [this]() -> std::shared_ptr<CaptureSession> {
            auto session = std::make_shared<FakeCaptureSession>(executor_);
            if (prepare) prepare(*session);
            made.push_back(session);
            return session;
        };
    }
    std::shared_ptr<FakeCaptureSession> last() const { return made.empty() ? nullptr : made.back(); }

    // Lets every held start and stop go on.
    void openAll() {
        for (auto& s : made) {
            s->startGate.open();
            s->stopGate.open();
        }
    }

private:
    std::shared_ptr<Executor> executor_;
};

}  // namespace murmelode::test
