#pragma once

#include "Async/Signal.h"

#include <utility>

namespace murmelode {

// An observable value. Observers are told after the new value is stored, so a slot
// that reads the value sees the new one. Main-thread only.
template <typename T>
class Observed {
public:
    Observed() = default;
    explicit Observed(T initial) : value_(std::move(initial)) {}
    Observed(const Observed&) = delete;
    Observed& operator=(const Observed&) = delete;

    const T& get() const { return value_; }
    const T& operator()() const { return value_; }

    // Stores the value; notifies only when it differs from the one held.
    bool set(T value) {
        if (value_ == value) return false;
        value_ = std::move(value);
        changed_.emit();
        return true;
    }

    // Stores the value and always notifies.
    void setAlways(T value) {
        value_ = std::move(value);
        changed_.emit();
    }

    // Changes the value in place and always notifies.
    template <typename F>
    void mutate(F&& f) {
        std::forward<F>(f)(value_);
        changed_.emit();
    }

    [[nodiscard]] Connection observe(std::function<void()> slot) { return changed_.connect(std::move(slot)); }
    Signal<>& changed() { return changed_; }

private:
    T value_{};
    Signal<> changed_;
};

}  // namespace murmelode
