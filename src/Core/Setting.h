#pragma once

#include "Async/Signal.h"
#include "Core/DefaultsStore.h"
#include "Core/SettingsEnums.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <utility>

namespace murmelode {

class AppSettings;

namespace detail {
inline DefaultsStore::Value settingValue(const std::string& v) { return v; }
inline DefaultsStore::Value settingValue(bool v) { return v; }
inline DefaultsStore::Value settingValue(std::int64_t v) { return v; }
inline DefaultsStore::Value settingValue(const std::map<std::string, std::string>& v) {
    DefaultsStore::Value object = DefaultsStore::Value::object();
    for (const auto& [key, value] : v) object[key] = value;
    return object;
}
template <typename E>
requires std::is_enum_v<E> DefaultsStore::Value settingValue(E v) { return std::string(rawValue(v)); }
}  // namespace detail

// One observable user setting persisted under its key. Every set writes to the
// defaults store; observers hear of a set only when the value changes, after it is
// stored. Main-thread only.
template <typename T>
class Setting {
public:
    Setting(const Setting&) = delete;
    Setting& operator=(const Setting&) = delete;

    const T& get() const { return value_; }
    const T& operator()() const { return value_; }
    const std::string& key() const { return key_; }

    void set(T value) {
        store_->set(key_, detail::settingValue(value));
        if (value_ == value) return;
        value_ = std::move(value);
        changed_.emit();
    }

    [[nodiscard]] Connection observe(std::function<void()> slot) { return changed_.connect(std::move(slot)); }
    Signal<>& changed() { return changed_; }

private:
    friend class AppSettings;
    Setting(DefaultsStore* store, std::string key) : store_(store), key_(std::move(key)) {}

    // Loading: stores without writing or notifying.
    void load(T value) { value_ = std::move(value); }
    void setAlways(T value) {
        store_->set(key_, detail::settingValue(value));
        value_ = std::move(value);
        changed_.emit();
    }

    DefaultsStore* store_;
    std::string key_;
    T value_{};
    Signal<> changed_;
};

}  // namespace murmelode
