#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace murmelode {

// Thrown by cancellable operations once their token is cancelled.
class CancelledError : public std::exception {
public:
    const char* what() const noexcept override { return "The operation was cancelled."; }
};

class CancellationToken;

// One callback's place on a token; it leaves the token when this ends, so a token
// shared by many operations keeps only the callbacks of those still running.
// Move-only. A callback already running on another thread is not waited for.
class [[nodiscard]] CancellationRegistration {
public:
    CancellationRegistration() = default;
    CancellationRegistration(CancellationRegistration&& other) noexcept
        : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}
    CancellationRegistration& operator=(CancellationRegistration&& other) noexcept {
        if (this != &other) {
            reset();
            state_ = std::move(other.state_);
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    CancellationRegistration(const CancellationRegistration&) = delete;
    CancellationRegistration& operator=(const CancellationRegistration&) = delete;
    ~CancellationRegistration() { reset(); }

    void reset() noexcept;

private:
    friend class CancellationToken;
    struct Target;
    CancellationRegistration(std::weak_ptr<Target> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}

    std::weak_ptr<Target> state_;
    std::uint64_t id_ = 0;
};

struct CancellationRegistration::Target {
    std::mutex mutex;
    std::atomic<bool> cancelled{false};
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, std::function<void()>> callbacks;
};

inline void CancellationRegistration::reset() noexcept {
    auto id = std::exchange(id_, 0);
    auto state = state_.lock();
    state_.reset();
    if (!state || id == 0) return;
    std::function<void()> dropped;
    {
        std::lock_guard lock(state->mutex);
        auto found = state->callbacks.find(id);
        if (found == state->callbacks.end()) return;
        dropped = std::move(found->second);
        state->callbacks.erase(found);
    }
    // `dropped` ends outside the lock: its captures may take locks of their own.
}

// A shared cancellation flag with callbacks; any thread may cancel or poll it.
class CancellationToken {
public:
    CancellationToken() : state_(std::make_shared<State>()) {}

    void cancel() const {
        std::map<std::uint64_t, std::function<void()>> callbacks;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->cancelled.exchange(true)) return;
            callbacks.swap(state_->callbacks);
        }
        for (auto& [id, cb] : callbacks) cb();
    }

    bool isCancelled() const { return state_->cancelled.load(); }

    void throwIfCancelled() const {
        if (isCancelled()) throw CancelledError();
    }

    // Runs cb on cancellation (at once when already cancelled), on the cancelling
    // thread, unless the returned registration has ended before.
    CancellationRegistration onCancel(std::function<void()> cb) const {
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->cancelled.load()) {
                auto id = state_->nextId++;
                state_->callbacks.emplace(id, std::move(cb));
                return CancellationRegistration(state_, id);
            }
        }
        cb();
        return {};
    }

    // Callbacks waiting for a cancellation.
    std::size_t registrationCount() const {
        std::lock_guard lock(state_->mutex);
        return state_->callbacks.size();
    }

private:
    using State = CancellationRegistration::Target;
    std::shared_ptr<State> state_;
};

}  // namespace murmelode
