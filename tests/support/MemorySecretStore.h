#pragma once

#include "Core/SecretStore.h"

#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace murmelode::test {

// Secret items in memory; several items may share service and account, as in a real
// keyring. Can be switched to answer as an unreachable or locked store, or one whose
// writes fail with an error of its own.
class MemorySecretStore final : public SecretStore {
public:
    struct Item {
        std::string service, account, label, value;
    };

    SecretLookup find(std::string_view service, std::string_view account) override {
        std::lock_guard lock(mutex_);
        ++calls_;
        if (!answer_.ok()) return {answer_, {}};
        for (const auto& item : items_)
            if (item.service == service && item.account == account) return {SecretOutcome::done(), item.value};
        return {SecretOutcome::done(), {}};
    }
    SecretOutcome clear(std::string_view service, std::string_view account) override {
        std::lock_guard lock(mutex_);
        ++calls_;
        if (!answer_.ok()) return answer_;
        std::erase_if(items_, [&](const Item& i) { return i.service == service && i.account == account; });
        return SecretOutcome::done();
    }
    SecretOutcome add(std::string_view service, std::string_view account, std::string_view label,
                      std::string_view value) override {
        std::lock_guard lock(mutex_);
        ++calls_;
        if (!answer_.ok()) return answer_;
        items_.push_back(Item{std::string(service), std::string(account), std::string(label), std::string(value)});
        return SecretOutcome::done();
    }

    void put(std::string service, std::string account, std::string value, std::string label = {}) {
        std::lock_guard lock(mutex_);
        items_.push_back(Item{std::move(service), std::move(account), std::move(label), std::move(value)});
    }
    std::vector<Item> items() const {
        std::lock_guard lock(mutex_);
        return items_;
    }
    void setUnreachable(bool unreachable) {
        answerWith(unreachable ? SecretOutcome::unavailable() : SecretOutcome::done());
    }
    // Every call answers this (done: works again).
    void answerWith(SecretOutcome outcome) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(outcome);
    }
    int calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Item> items_;
    SecretOutcome answer_;
    int calls_ = 0;
};

}  // namespace murmelode::test
