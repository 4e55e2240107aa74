/*
 * Writes and parses JSON text and reads checked fields out of a parsed tree. Failure is reported
 * in two ways: read returns none for a text it refuses, while write and the field readers throw.
 * The readers build on each other: requireKey finds the value, the typed readers check its JSON
 * type, and those for dates and identifiers parse the string that results.
 */
#include "Core/JsonCoding.h"

#include "Core/Text.h"

#include <cmath>

namespace murmelode::JsonCoding {

namespace {

// Runs over the whole tree before any text is produced, recursing once per nesting level. Only the
// float type can hold NaN or infinity, so other scalars pass.
void refuseNonFinite(const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_float:
            if (!std::isfinite(value.get<double>())) throw JsonEncodingError("a number is not finite");
            break;
        case Json::value_t::object:
        case Json::value_t::array:
            for (const auto& element : value) refuseNonFinite(element);
            break;
        default: break;
    }
}

}  // namespace

std::string write(const Json& value) {
    refuseNonFinite(value);
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::optional<Json> read(std::string_view text) {
    // The parser itself keeps its own stack; only the tree it builds must stay shallow,
    // so a too deep container is dropped as it opens and the whole text refused.
    bool tooDeep = false;
    // The outermost container opens at depth 0, so depth 63 is the 64th level and still accepted;
    // depth 64 is refused.
    auto bound = [&tooDeep](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= maxNesting) {
            tooDeep = true;
            return false;
        }
        return true;
    };
    auto parsed = Json::parse(text.begin(), text.end(), bound, /*allow_exceptions=*/false, /*ignore_comments=*/false);
    // Dropping an inner container leaves the rest of the parse valid, so the flag must be tested
    // too. A syntax error yields a discarded value because exceptions are off.
    if (tooDeep || parsed.is_discarded()) return std::nullopt;
    return parsed;
}

Json string(std::string_view text) { return Json(Text::sanitizeUtf8(text)); }

Json date(Date date) { return Json(iso8601String(date)); }

Json uuid(const Uuid& id) { return Json(id.string()); }

const Json& requireObject(const Json& value, std::string_view what) {
    if (!value.is_object()) throw JsonDecodingError(std::string(what) + " is not an object");
    return value;
}

// The result points into object and is valid only as long as that lives. On a value that is no
// object, find gives end, so the key is reported as missing.
const Json& requireKey(const Json& object, const std::string& key) {
    auto it = object.find(key);
    if (it == object.end()) throw JsonDecodingError("\"" + key + "\" is missing");
    return *it;
}

std::string requireString(const Json& object, const std::string& key) {
    const auto& value = requireKey(object, key);
    if (!value.is_string()) throw JsonDecodingError("\"" + key + "\" is not a string");
    return value.get<std::string>();
}

std::optional<std::string> optionalString(const Json& object, const std::string& key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw JsonDecodingError("\"" + key + "\" is not a string");
    return it->get<std::string>();
}

double requireNumber(const Json& object, const std::string& key) {
    const auto& value = requireKey(object, key);
    if (!value.is_number()) throw JsonDecodingError("\"" + key + "\" is not a number");
    auto number = value.get<double>();
    // A tree built in code can hold NaN or infinity, which is_number accepts.
    if (!std::isfinite(number)) throw JsonDecodingError("\"" + key + "\" is out of range");
    return number;
}

bool requireBool(const Json& object, const std::string& key) {
    const auto& value = requireKey(object, key);
    if (!value.is_boolean()) throw JsonDecodingError("\"" + key + "\" is not true or false");
    return value.get<bool>();
}

Date requireDate(const Json& object, const std::string& key) {
    auto parsed = parseIso8601(requireString(object, key));
    if (!parsed) throw JsonDecodingError("\"" + key + "\" is not a date");
    return *parsed;
}

// Only an absent key or null gives none; a string that does not parse throws.
std::optional<Date> optionalDate(const Json& object, const std::string& key) {
    auto text = optionalString(object, key);
    if (!text) return std::nullopt;
    auto parsed = parseIso8601(*text);
    if (!parsed) throw JsonDecodingError("\"" + key + "\" is not a date");
    return parsed;
}

Uuid requireUuid(const Json& object, const std::string& key) {
    auto parsed = Uuid::parse(requireString(object, key));
    if (!parsed) throw JsonDecodingError("\"" + key + "\" is not an identifier");
    return *parsed;
}

}  // namespace murmelode::JsonCoding
