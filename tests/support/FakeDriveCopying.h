#pragma once

#include "Control/DriveCopying.h"
#include "support/TestGate.h"

#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace murmelode::test {

// Copies nothing: keeps each call with a gate of its own (open unless `hold`) and
// fails it with the call's error. A cancel opens the call's gate and the call ends
// with CancelledError.
class FakeDriveCopying final : public DriveCopying, public std::enable_shared_from_this<FakeDriveCopying> {
public:
    struct Call {
        Recording recording;
        std::shared_ptr<TestGate> gate;
        std::exception_ptr error;  // taken from `error` at the call; may be changed before the gate opens
        CancellationToken cancellation;
        CancellationRegistration stopping;
        bool finished = false;
    };

    explicit FakeDriveCopying(std::shared_ptr<Executor> executor) : executor_(std::move(executor)) {}

    bool hold = false;
    std::exception_ptr error;
    std::vector<std::shared_ptr<Call>> calls;
    int running = 0;
    int mostAtOnce = 0;
    std::function<void(const Recording&)> onCall;

    Task<void> sync(Recording recording, std::shared_ptr<AppSettings>, CancellationToken cancellation) override {
        auto call = std::make_shared<Call>();
        call->recording = recording;
        call->gate = std::make_shared<TestGate>(executor_);
        if (hold) call->gate->close();
        call->error = error;
        call->cancellation = cancellation;
        std::weak_ptr<TestGate> gate = call->gate;
        call->stopping = cancellation.onCancel([gate] {
            if (auto g = gate.lock()) g->open();
        });
        calls.push_back(call);
        if (onCall) onCall(recording);
        return run(shared_from_this(), call);
    }

    void openAll() {
        for (auto& call : calls) call->gate->open();
    }

private:
    static Task<void> run(std::shared_ptr<FakeDriveCopying> self, std::shared_ptr<Call> call) {
        ++self->running;
        self->mostAtOnce = std::max(self->mostAtOnce, self->running);
        co_await call->gate->wait();
        --self->running;
        call->finished = true;
        call->cancellation.throwIfCancelled();
        if (call->error) std::rethrow_exception(call->error);
    }

    std::shared_ptr<Executor> executor_;
};

}  // namespace murmelode::test
