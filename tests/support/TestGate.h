#pragma once

#include "Async/Executor.h"

#include <coroutine>
#include <memory>
#include <vector>

namespace murmelode::test {

// Holds coroutines until the test opens it; they resume on later turns of the
// executor. Open every gate before a test ends, or the waiting tasks leak.
class TestGate {
public:
    explicit TestGate(std::shared_ptr<Executor> executor) : executor_(std::move(executor)) {}
    TestGate(const TestGate&) = delete;
    TestGate& operator=(const TestGate&) = delete;

    struct Awaiter {
        TestGate* gate;
        bool await_ready() const noexcept { return gate->open_; }
        void await_suspend(std::coroutine_handle<> h) { gate->waiters_.push_back(h); }
        void await_resume() const noexcept {}
    };
    Awaiter wait() { return Awaiter{this}; }

    void open() {
        open_ = true;
        auto waiters = std::move(waiters_);
        waiters_.clear();
        for (auto h : waiters) executor_->post([h] { h.resume(); });
    }
    // Closes again for the next waiter.
    void close() { open_ = false; }

    bool isOpen() const { return open_; }
    std::size_t waiting() const { return waiters_.size(); }

private:
    std::shared_ptr<Executor> executor_;
    std::vector<std::coroutine_handle<>> waiters_;
    bool open_ = true;
};

}  // namespace murmelode::test
