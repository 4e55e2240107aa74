#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace murmelode {

// A per-user store of typed values (text, Boolean, integer, double, dictionary, or any
// other JSON value) for one domain, with a volatile registration layer underneath the
// user's own values. Readings follow the usual defaults rules: the user's value wins,
// else the registered one; the typed readings coerce what they find.
class DefaultsStore {
public:
    using Value = nlohmann::json;
    using Dictionary = nlohmann::json::object_t;

    virtual ~DefaultsStore() = default;

    // The user's own value under `key` (never the registered one).
    virtual std::optional<Value> userValue(std::string_view key) const = 0;
    // Stores a user value; a null value removes the key. Persisted backends write at once.
    virtual void set(std::string_view key, Value value) = 0;
    virtual void remove(std::string_view key) = 0;
    // Every user value of this domain.
    virtual Dictionary userValues() const = 0;
    // The persisted values of another domain of the same user, read-only; none when the
    // domain has no values or cannot be read.
    virtual std::optional<Dictionary> persistentDomain(std::string_view domain) const = 0;

    bool hasUserValue(std::string_view key) const { return userValue(key).has_value(); }

    // Adds to the registration layer (kept in memory, never written).
    void registerDefaults(const Dictionary& values);
    std::optional<Value> registeredValue(std::string_view key) const;

    // The user's value, else the registered value.
    std::optional<Value> object(std::string_view key) const;

    // Text only when the value found is text.
    std::optional<std::string> string(std::string_view key) const;
    // Booleans as they are; numbers are true when not zero; text is true when, after
    // leading white space and an optional sign with zeros, it begins with Y, y, T, t or
    // a digit 1 to 9; anything else (or nothing) is false.
    bool boolean(std::string_view key) const;
    // Integers as they are; doubles cut toward zero (clamped); Booleans 0 or 1; text by
    // its leading decimal integer; anything else 0.
    std::int64_t integer(std::string_view key) const;
    double number(std::string_view key) const;
    // The dictionary when the value found is one.
    std::optional<Dictionary> dictionary(std::string_view key) const;

private:
    mutable std::mutex registrationMutex_;
    std::map<std::string, Value, std::less<>> registered_;
};

}  // namespace murmelode
