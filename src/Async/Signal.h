#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace murmelode {

// Disconnects its slot when destroyed (or on disconnect()); movable, not copyable.
class Connection {
public:
    Connection() = default;
    explicit Connection(std::function<void()> disconnect) : disconnect_(std::move(disconnect)) {}
    Connection(Connection&& other) noexcept : disconnect_(std::move(other.disconnect_)) { other.disconnect_ = nullptr; }
    Connection& operator=(Connection&& other) noexcept {
        if (this != &other) {
            disconnect();
            disconnect_ = std::move(other.disconnect_);
            other.disconnect_ = nullptr;
        }
        return *this;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { disconnect(); }

    void disconnect() {
        if (disconnect_) {
            auto d = std::move(disconnect_);
            disconnect_ = nullptr;
            d();
        }
    }
    // Keeps the slot connected for the signal's lifetime.
    void release() { disconnect_ = nullptr; }

private:
    std::function<void()> disconnect_;
};

// A list of slots called in connection order. Slots may connect or disconnect
// (themselves or others) while the signal is being emitted: a slot removed during
// an emission is not called afterwards, a slot added during one is called next time.
// Thread-safe for connect/disconnect; emit is normally called on the main thread.
template <typename... Args>
class Signal {
public:
    using Slot = std::function<void(Args...)>;

    Signal() : state_(std::make_shared<State>()) {}
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    [[nodiscard]] Connection connect(Slot slot) {
        auto entry = std::make_shared<Entry>();
        entry->slot = std::move(slot);
        {
            std::lock_guard lock(state_->mutex);
            state_->entries.push_back(entry);
        }
        std::weak_ptr<State> weakState = state_;
        std::weak_ptr<Entry> weakEntry = entry;
        return Connection([weakState, weakEntry] {
            auto state = weakState.lock();
            auto e = weakEntry.lock();
            if (!state || !e) return;
            std::lock_guard lock(state->mutex);
            e->connected = false;
            auto& v = state->entries;
            v.erase(std::remove(v.begin(), v.end(), e), v.end());
        });
    }

    void emit(Args... args) const {
        std::vector<std::shared_ptr<Entry>> snapshot;
        {
            std::lock_guard lock(state_->mutex);
            snapshot = state_->entries;
        }
        for (auto& e : snapshot) {
            bool connected;
            {
                std::lock_guard lock(state_->mutex);
                connected = e->connected;
            }
            if (connected) e->slot(args...);
        }
    }

    void operator()(Args... args) const { emit(args...); }

    std::size_t slotCount() const {
        std::lock_guard lock(state_->mutex);
        return state_->entries.size();
    }

private:
    struct Entry {
        Slot slot;
        bool connected = true;
    };
    struct State {
        mutable std::mutex mutex;
        std::vector<std::shared_ptr<Entry>> entries;
    };
    std::shared_ptr<State> state_;
};

}  // namespace murmelode
