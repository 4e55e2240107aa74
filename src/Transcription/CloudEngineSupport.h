#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Small pieces the cloud engines share; not part of the engine interface.
namespace murmelode::CloudEngineSupport {

// The whole file. Throws std::filesystem::filesystem_error with the system's reason.
std::string readFile(const std::filesystem::path& file);

// object[name] when `object` is an object and the member is a string.
std::optional<std::string> string(const nlohmann::json& object, std::string_view name);
// object[name] as a double when it is a JSON number (integer or not); booleans are not numbers.
std::optional<double> number(const nlohmann::json& object, std::string_view name);
// object[name] when it is an array; null otherwise.
const nlohmann::json* array(const nlohmann::json& object, std::string_view name);
// object[name] when it is an object; null otherwise.
const nlohmann::json* object(const nlohmann::json& object, std::string_view name);
// Whether `value` is a non-empty array whose every element is an object.
bool isNonEmptyArrayOfObjects(const nlohmann::json* value);

}  // namespace murmelode::CloudEngineSupport
