#pragma once

#include "Core/Date.h"
#include "Core/SettingsEnums.h"
#include "Core/Uuid.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace murmelode {

using Json = nlohmann::json;

// A value that JSON cannot hold (a number that is not finite). Nothing is written.
class JsonEncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file that breaks its format: a missing key, a wrong JSON type, an unknown
// enumeration value, a bad date or identifier.
class JsonDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The shared writer and reader of the library's JSON files.
namespace JsonCoding {

// Pretty-printed with a two-space indent and object keys sorted. Invalid UTF-8 in
// keys or strings comes out as U+FFFD. Throws JsonEncodingError for a number that
// is not finite instead of writing null.
std::string write(const Json& value);

// Objects and arrays nested deeper than this make a text unreadable: copying,
// comparing or writing such a tree recurses once per level and would overflow the stack.
inline constexpr int maxNesting = 64;

// One JSON value and nothing after it (no comments); none on any syntax error or
// when objects and arrays nest deeper than maxNesting.
std::optional<Json> read(std::string_view text);

// Value builders for writers.
Json string(std::string_view text);  // invalid UTF-8 replaced with U+FFFD
Json date(Date date);                // ISO 8601, UTC, whole seconds
Json uuid(const Uuid& id);           // upper-case

// Strict field readers: each throws JsonDecodingError when the rule fails.
// The optional readers take an absent key and null alike as none.
const Json& requireObject(const Json& value, std::string_view what);
const Json& requireKey(const Json& object, const std::string& key);
std::string requireString(const Json& object, const std::string& key);
std::optional<std::string> optionalString(const Json& object, const std::string& key);
double requireNumber(const Json& object, const std::string& key);  // integer or float literal, finite
bool requireBool(const Json& object, const std::string& key);      // true or false only
Date requireDate(const Json& object, const std::string& key);
std::optional<Date> optionalDate(const Json& object, const std::string& key);
Uuid requireUuid(const Json& object, const std::string& key);

// An enumeration stored as its raw value, matched exactly.
template <typename E>
E requireEnum(const Json& object, const std::string& key) {
    auto text = requireString(object, key);
    if (auto value = fromRaw<E>(text)) return *value;
    throw JsonDecodingError("\"" + key + "\" holds an unknown value");
}

}  // namespace JsonCoding

}  // namespace murmelode
