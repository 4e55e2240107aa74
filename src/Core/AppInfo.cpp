/*
 * Turns two build macros into strings on first use, replacing a null or empty one, and keeps them
 * in function statics so callers may hold the returned references.
 */
#include "Core/AppInfo.h"

#include "BuildInfo.h"

namespace murmelode::AppInfo {

namespace {
std::string orFallback(const char* value, const char* fallback) {
    std::string text = value ? value : "";
    return text.empty() ? fallback : text;
}
}  // namespace

const std::string& version() {
    static const std::string value = orFallback(MURMELODE_VERSION, "0.0.0");
    return value;
}

const std::string& build() {
    static const std::string value = orFallback(MURMELODE_BUILD, "0");
    return value;
}

}  // namespace murmelode::AppInfo
