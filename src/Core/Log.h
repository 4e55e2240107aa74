#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace murmelode {

// The one diagnostics sink: lines prefixed "Murmelode: " on stderr.
// Thread-safe. Never pass secrets, headers or request bodies.
namespace Log {
void line(std::string_view message);
// Tests capture lines; nullptr restores stderr.
void setSink(std::function<void(const std::string&)> sink);
}  // namespace Log

}  // namespace murmelode
