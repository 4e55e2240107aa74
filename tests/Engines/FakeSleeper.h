#pragma once

#include "Transcription/Sleeper.h"
#include "support/ProviderServer.h"

#include <mutex>
#include <vector>

namespace murmelode::test {

// Virtual time for polling engines: sleep returns at once and moves the clock on.
class FakeSleeper : public Sleeper {
public:
    struct Sleep {
        double seconds;
        // Requests the server had received when the sleep began.
        std::size_t requestsBefore;
    };

    explicit FakeSleeper(const ProviderServer* server = nullptr) : server_(server) {}

    void sleep(double seconds, const CancellationToken& cancellation) override {
        cancellation.throwIfCancelled();
        std::lock_guard lock(mutex_);
        std::size_t index = sleeps_.size();
        sleeps_.push_back({seconds, server_ ? server_->requestCount() : 0});
        now_ += seconds;
        // A suspend of the computer during this sleep.
        if (index < suspended_.size()) now_ += suspended_[index];
    }

    double now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }

    // Extra seconds that pass during the n-th sleep.
    void suspendDuring(std::vector<double> extra) {
        std::lock_guard lock(mutex_);
        suspended_ = std::move(extra);
    }

    std::vector<Sleep> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

private:
    const ProviderServer* server_;
    mutable std::mutex mutex_;
    double now_ = 1000;
    std::vector<double> suspended_;
    std::vector<Sleep> sleeps_;
};

}  // namespace murmelode::test
