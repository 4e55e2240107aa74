/*
 * Resolves typed readings over two layers: object() asks the backend for the user's value, then
 * falls back to the registered one, and the typed readers coerce the result. The mutex guards only
 * the registration map; user values are the backend's concern. Missing or unusable values give
 * false, 0 or none, and these readers report no error of their own.
 */
#include "Core/DefaultsStore.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace murmelode {

namespace {

// Only the first character after blanks, one sign and zeros decides: " +007" is true through its
// 7, while "-0" runs out of text and is false.
bool textIsTrue(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    while (i < s.size() && s[i] == '0') ++i;
    if (i >= s.size()) return false;
    char c = s[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::int64_t clampToInt64(double d) {
    if (std::isnan(d)) return 0;
    // The bound is 2^63, the nearest double to the largest int64 and already one past it. Casting
    // a value outside the range would be undefined, hence the test before the cast.
    if (d >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

std::int64_t textToInteger(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    std::int64_t value = 0;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        int digit = s[i] - '0';
        // Tests before multiplying, so the value saturates instead of overflowing. At
        // 922337203685477580 a next digit 7 still fits and gives the maximum; an 8 saturates,
        // which for negative text is exactly the minimum.
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
            return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

}  // namespace

void DefaultsStore::registerDefaults(const Dictionary& values) {
    std::lock_guard lock(registrationMutex_);
    // A key registered again takes the new value; keys not named in this call stay registered.
    for (const auto& [key, value] : values) registered_[key] = value;
}

std::optional<DefaultsStore::Value> DefaultsStore::registeredValue(std::string_view key) const {
    std::lock_guard lock(registrationMutex_);
    auto it = registered_.find(key);
    if (it == registered_.end()) return std::nullopt;
    // Returns a copy, so the caller holds nothing that points into the map once the lock is
    // released.
    return it->second;
}

// A user value hides the registered one even when its type does not suit the reader: a stored
// number makes string() give none, whatever text is registered.
std::optional<DefaultsStore::Value> DefaultsStore::object(std::string_view key) const {
    if (auto v = userValue(key)) return v;
    return registeredValue(key);
}

std::optional<std::string> DefaultsStore::string(std::string_view key) const {
    auto v = object(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

bool DefaultsStore::boolean(std::string_view key) const {
    auto v = object(key);
    if (!v) return false;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number_integer()) return v->get<std::int64_t>() != 0;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>() != 0;
    if (v->is_number_float()) return v->get<double>() != 0.0;
    if (v->is_string()) return textIsTrue(v->get_ref<const std::string&>());
    return false;
}

std::int64_t DefaultsStore::integer(std::string_view key) const {
    auto v = object(key);
    if (!v) return 0;
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    // Has to come before the integer test, which is also true for unsigned values; one above the
    // int64 maximum would then turn negative instead of being clamped.
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<std::int64_t>();
    if (v->is_number_float()) return clampToInt64(v->get<double>());
    if (v->is_string()) return textToInteger(v->get_ref<const std::string&>());
    return 0;
}

double DefaultsStore::number(std::string_view key) const {
    auto v = object(key);
    if (!v) return 0;
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    if (v->is_number()) return v->get<double>();
    if (v->is_string()) {
        std::string_view s = v->get_ref<const std::string&>();
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
        // from_chars accepts neither leading blanks nor a plus sign, so both are removed first. It
        // stops at the first character that does not fit: " +2.5x" gives 2.5. Text without a
        // number, or out of range, gives 0.
        if (!s.empty() && s.front() == '+') s.remove_prefix(1);
        double d = 0;
        auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
        return ec == std::errc() ? d : 0;
    }
    return 0;
}

std::optional<DefaultsStore::Dictionary> DefaultsStore::dictionary(std::string_view key) const {
    auto v = object(key);
    if (!v || !v->is_object()) return std::nullopt;
    return v->get<Dictionary>();
}

}  // namespace murmelode
