#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace murmelode {

// Thrown by cancellable operations once their token is cancelled.
class CancelledError : public std::exception {
public:
    const char* what() const noexcept override { return "The operation was cancelled."; }
};

// A shared cancellation flag with callbacks; any thread may cancel or poll it.
class CancellationToken {
public:
    CancellationToken() : state_(std::make_shared<State>()) {}

    void cancel() const {
        std::vector<std::function<void()>> callbacks;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->cancelled.exchange(true)) return;
            callbacks.swap(state_->callbacks);
        }
        for (auto& cb : callbacks) cb();
    }

    bool isCancelled() const { return state_->cancelled.load(); }

    void throwIfCancelled() const {
        if (isCancelled()) throw CancelledError();
    }

    // Runs cb on cancellation (at once when already cancelled), on the cancelling thread.
    void onCancel(std::function<void()> cb) const {
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->cancelled.load()) {
                state_->callbacks.push_back(std::move(cb));
                return;
            }
        }
        cb();
    }

private:
    struct State {
        std::mutex mutex;
        std::atomic<bool> cancelled{false};
        std::vector<std::function<void()>> callbacks;
    };
    std::shared_ptr<State> state_;
};

}  // namespace murmelode
