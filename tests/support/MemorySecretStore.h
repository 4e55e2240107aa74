/*
 * Holds secrets in a list searched by service and account, with one mutex around items, switch and
 * counter. The store interface counts its calls and does nothing while unreachable, whereas the
 * test's own helpers bypass both the counter and the switch.
 */
#pragma once

#include "Core/SecretStore.h"

#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace murmelode::test {

// Secret items in memory; several items may share service and account, as in a real
// keyring. Can be switched to behave as an unreachable store.
class MemorySecretStore final : public SecretStore {
public:
    struct Item {
        std::string service, account, label, value;
    };

    std::optional<std::string> find(std::string_view service, std::string_view account) override {
        std::lock_guard lock(mutex_);
        // Counted before the reachability check, so attempts on an unreachable store are visible
        // to the test.
        ++calls_;
        if (unreachable_) return std::nullopt;
        // With duplicates the oldest match wins, since items are kept in insertion order.
        for (const auto& item : items_)
            if (item.service == service && item.account == account) return item.value;
        return std::nullopt;
    }
    void clear(std::string_view service, std::string_view account) override {
        std::lock_guard lock(mutex_);
        ++calls_;
        if (unreachable_) return;
        // Removes every duplicate of the pair, not just the one find would return.
        std::erase_if(items_, [&](const Item& i) { return i.service == service && i.account == account; });
    }
    void add(std::string_view service, std::string_view account, std::string_view label,
             std::string_view value) override {
        std::lock_guard lock(mutex_);
        ++calls_;
        if (unreachable_) return;
        // Appends without replacing. Adding a second value for the same pair leaves find returning
        // the first until clear is called.
        items_.push_back(Item{std::string(service), std::string(account), std::string(label), std::string(value)});
    }

    // Takes value before label, the reverse of add.
    void put(std::string service, std::string account, std::string value, std::string label = {}) {
        std::lock_guard lock(mutex_);
        items_.push_back(Item{std::move(service), std::move(account), std::move(label), std::move(value)});
    }
    std::vector<Item> items() const {
        std::lock_guard lock(mutex_);
        return items_;
    }
    void setUnreachable(bool unreachable) {
        std::lock_guard lock(mutex_);
        // Stored items are kept, so they can be found again once the store is reachable.
        unreachable_ = unreachable;
    }
    int calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Item> items_;
    bool unreachable_ = false;
    int calls_ = 0;
};

}  // namespace murmelode::test
