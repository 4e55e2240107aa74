/*
 * Blocks the calling thread in find, clear and add while their account is held, then forwards to
 * an in-memory store. Release must come from another thread than the blocked one.
 */
#pragma once

#include "Core/SecretStore.h"
#include "support/MemorySecretStore.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

namespace murmelode::test {

// A keyring whose answers for one account wait until released.
class SlowKeyring final : public SecretStore {
public:
    MemorySecretStore items;
    std::atomic<int> reads{0};

    SecretLookup find(std::string_view service, std::string_view account) override {
        wait(account);
        // Counted after the wait, so a lookup still held back does not show here yet.
        ++reads;
        return items.find(service, account);
    }
    SecretOutcome clear(std::string_view service, std::string_view account) override {
        wait(account);
        return items.clear(service, account);
    }
    SecretOutcome add(std::string_view service, std::string_view account, std::string_view label,
                      std::string_view value) override {
        wait(account);
        return items.add(service, account, label, value);
    }
    // Holds one account at a time: a second hold replaces the name for new calls, while calls
    // already waiting stay until release.
    void hold(std::string account) {
        std::lock_guard lock(mutex_);
        held_ = std::move(account);
        released_ = false;
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        held_.clear();
        cv_.notify_all();
    }

private:
    void wait(std::string_view account) {
        std::unique_lock lock(mutex_);
        // Waiting gives up mutex_, so release and calls for other accounts still get in.
        if (account == held_) cv_.wait(lock, [&] { return released_; });
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::string held_;
    bool released_ = false;
};

}  // namespace murmelode::test
