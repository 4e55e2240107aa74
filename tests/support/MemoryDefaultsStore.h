/*
 * Keeps user values and named domains in two separate maps under one mutex, so calls may come from
 * several threads. Reads return copies, which later writes do not change. Changes to user values
 * go through set and remove, which also advance the write counter.
 */
#pragma once

#include "Core/DefaultsStore.h"

#include <map>
#include <mutex>
#include <string>

namespace murmelode::test {

// Defaults held in memory, with other domains a test fills in. Counts writes.
class MemoryDefaultsStore final : public DefaultsStore {
public:
    std::optional<Value> userValue(std::string_view key) const override {
        std::lock_guard lock(mutex_);
        auto it = values_.find(std::string(key));
        if (it == values_.end()) return std::nullopt;
        return it->second;
    }
    void set(std::string_view key, Value value) override {
        std::lock_guard lock(mutex_);
        ++writes_;
        // A null value deletes the key, so a later userValue gives nullopt rather than a stored
        // null. It still counts as a write.
        if (value.is_null())
            values_.erase(std::string(key));
        else
            values_[std::string(key)] = std::move(value);
    }
    void remove(std::string_view key) override {
        std::lock_guard lock(mutex_);
        // Counted even when the key is absent.
        ++writes_;
        values_.erase(std::string(key));
    }
    Dictionary userValues() const override {
        std::lock_guard lock(mutex_);
        return values_;
    }
    std::optional<Dictionary> persistentDomain(std::string_view domain) const override {
        std::lock_guard lock(mutex_);
        auto it = domains_.find(std::string(domain));
        if (it == domains_.end()) return std::nullopt;
        return it->second;
    }

    void setDomain(const std::string& domain, Dictionary values) {
        std::lock_guard lock(mutex_);
        // Replaces the whole domain rather than merging, and leaves the write count alone because
        // this is test setup.
        domains_[domain] = std::move(values);
    }
    int writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }

private:
    mutable std::mutex mutex_;
    Dictionary values_;
    std::map<std::string, Dictionary> domains_;
    int writes_ = 0;
};

}  // namespace murmelode::test
